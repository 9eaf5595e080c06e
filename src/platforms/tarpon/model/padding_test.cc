#include "platforms/tarpon/model/padding.h"

#include "gmock/gmock.h"
#include "tests/support/status_matchers.h"

namespace platforms::tarpon::model {
namespace {

TEST(PaddingTest, SameSplitsThePaddingWithTheSmallerHalfBefore) {
  // Width 5, kernel 4, stride 2: 5 % 2 = 1 leaves 3 to pad. Height 4, kernel 3, stride 1: 2.
  ASSERT_OK_AND_ASSIGN(const Padding p, ComputePadding(PaddingType::kSame, 5, 4, 4, 3, 2, 1));
  EXPECT_EQ(p.width_before, 1);
  EXPECT_EQ(p.width_after, 2);
  EXPECT_EQ(p.width_window_before, 1);
  EXPECT_EQ(p.width_window_after, 2);
  EXPECT_EQ(p.height_before, 1);
  EXPECT_EQ(p.height_after, 1);
  EXPECT_EQ(p.height_window_after, 1);
  EXPECT_EQ(p.depth_before + p.depth_after + p.depth_window_before + p.depth_window_after, 0);
}

TEST(PaddingTest, ValidPadsNothingAndReachesAcrossTheKernel) {
  ASSERT_OK_AND_ASSIGN(const Padding p,
                       ComputePadding(PaddingType::kValid, 7, 7, 7, 2, 3, 7, 1, 1, 1));
  EXPECT_EQ(p.width_before + p.width_after + p.height_before + p.height_after + p.depth_before +
                p.depth_after,
            0);
  EXPECT_EQ(p.width_window_after, 1);
  EXPECT_EQ(p.height_window_after, 2);
  EXPECT_EQ(p.depth_window_after, 6);
}

TEST(PaddingTest, RefusesPaddingThatTheKernelCannotCover) {
  // A stride beyond the kernel needs no padding at all.
  EXPECT_OK(ComputePadding(PaddingType::kSame, 6, 6, 2, 2, 3, 3));
  // A stride of -1 divides evenly and leaves more than the kernel to pad. Depth is tested first,
  // then height.
  EXPECT_THAT(
      ComputePadding(PaddingType::kSame, 4, 4, 2, 3, -1, 1),
      StatusIs(absl::StatusCode::kInvalidArgument, "Invalid pad_along_width=3. kernel_x_dim=2."));
  EXPECT_THAT(
      ComputePadding(PaddingType::kSame, 4, 4, 2, 3, -1, -1),
      StatusIs(absl::StatusCode::kInvalidArgument, "Invalid pad_along_height=4. kernel_y_dim=3."));
  EXPECT_THAT(
      ComputePadding(PaddingType::kSame, 4, 4, 1, 3, 3, 1, 1, 1, -1),
      StatusIs(absl::StatusCode::kInvalidArgument, "Invalid pad_along_depth=2. kernel_w_size=1."));
}

}  // namespace
}  // namespace platforms::tarpon::model
