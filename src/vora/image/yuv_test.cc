/*
 * Checks the plane layout derived from one NV12 buffer, the smallest and empty frames, and the
 * sizes that end the process. The death tests match the text of the failed check, so they also pin
 * down which check fires first.
 */
#include "vora/image/yuv.h"

#include <vector>

#include "gtest/gtest.h"

namespace vora {
namespace {

TEST(YuvImageViewTest, ViewsBothPlanesOfAFrame) {
  // Luma takes 307200 bytes and chroma half as many, 460800 in all.
  std::vector<uint8_t> frame(640 * 480 * 3 / 2);
  const YuvImageView view(640, 480, frame.data(), YuvFormat::kNv12);
  EXPECT_EQ(view.luma().base(), frame.data());
  EXPECT_EQ(view.luma().x().stride, 1);
  EXPECT_EQ(view.luma().y().stride, 640);
  EXPECT_EQ(view.chroma().base(), frame.data() + 640 * 480);
  EXPECT_EQ(view.chroma().width(), 320);
  EXPECT_EQ(view.chroma().height(), 240);
  EXPECT_EQ(view.chroma().channels(), 2);
  EXPECT_EQ(view.chroma().x().stride, 2);
  EXPECT_EQ(view.chroma().y().stride, 640);
  EXPECT_EQ(view.yuv_format(), YuvFormat::kNv12);
  const YuvImageView copy = view;
  // Equal base pointers show that the copy refers to the same samples.
  EXPECT_EQ(copy.chroma().base(), view.chroma().base());
}

TEST(YuvImageViewTest, AcceptsTinyAndEmptyFrames) {
  // A 2 x 2 frame has four luma samples and one U and V pair.
  uint8_t tiny[6] = {};
  const YuvImageView two(2, 2, tiny, YuvFormat::kNv12);
  EXPECT_EQ(two.chroma().width(), 1);
  EXPECT_EQ(two.chroma().x().stride, 1);  // A single column needs no room for a second.
  const YuvImageView none(0, 0, nullptr, YuvFormat::kNv12);
  EXPECT_TRUE(none.luma().empty());
  // The offset is 0 x 0 = 0, so the null pointer comes through unchanged.
  EXPECT_EQ(none.chroma().base(), nullptr);
  // With no width both planes are empty even though the data is not null, and heights 4 and 2
  // still agree.
  const YuvImageView flat(0, 4, tiny, YuvFormat::kNv12);
  EXPECT_TRUE(flat.chroma().empty());
}

TEST(YuvImageViewDeathTest, RefusesInconsistentPlanes) {
  uint8_t frame[64] = {};
  EXPECT_DEATH(YuvImageView(5, 4, frame, YuvFormat::kNv12),
               "luma.width\\(\\) == chroma.width\\(\\) \\* 2");
  EXPECT_DEATH(YuvImageView(4, 5, frame, YuvFormat::kNv12),
               "luma.height\\(\\) == chroma.height\\(\\) \\* 2");
  // Width 1 halves to 0, so only the chroma is empty; that check precedes the width check, which
  // would fail too.
  EXPECT_DEATH(YuvImageView(1, 4, frame, YuvFormat::kNv12),
               "luma.empty\\(\\) == chroma.empty\\(\\)");
  // The chroma lies 16 bytes past the null pointer, so it is not empty while the luma is.
  EXPECT_DEATH(YuvImageView(4, 4, nullptr, YuvFormat::kNv12),
               "luma.empty\\(\\) == chroma.empty\\(\\)");
}

}  // namespace
}  // namespace vora
