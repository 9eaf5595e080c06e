/*
 * Pins the wire format of the saliency request and reply byte by byte, so that a changed field
 * number, type or presence rule in the schema shows up here. Replies are only serialized, apart
 * from one NaN that is read back; requests are serialized, compared and parsed again. Further
 * cases feed hand-written bytes to the parser: encodings that a host may choose, and malformed
 * ones that it must refuse.
 */
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "vora/af/saliency/saliency_api.pb.h"

namespace saliency_api {
namespace {

using ::testing::ElementsAre;

std::string Bytes(std::vector<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<uint8_t> Serialized(const google::protobuf::MessageLite& message) {
  const std::string bytes = message.SerializeAsString();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The numbers are sums of a few powers of two, so their float bytes are exact and easy to read:
// 0.25 is 00 00 80 3e in little-endian order.
SaliencyOutput OneDetection(BoundingBox::Source source) {
  SaliencyOutput output;
  SaliencyOutput::Detection* detection = output.add_detections();
  BoundingBox* box = detection->mutable_bounding_box();
  box->set_x(0.25f);
  box->set_y(0.5f);
  box->set_width(0.125f);
  box->set_height(0.25f);
  box->set_source(source);
  detection->set_score(0.75f);
  return output;
}

TEST(SaliencyApiTest, ReplyHasItsWireForm) {
  // The box takes four floats of 5 bytes each with their tags, 20 = 0x14; with its own 2-byte
  // header and the 5-byte score the detection comes to 27 = 0x1b. SEARCH is the enum's zero value
  // and is not written.
  EXPECT_THAT(Serialized(OneDetection(BoundingBox::SEARCH)),
              ElementsAre(0x0a, 0x1b, 0x0a, 0x14, 0x0d, 0x00, 0x00, 0x80, 0x3e, 0x15, 0x00, 0x00,
                          0x00, 0x3f, 0x1d, 0x00, 0x00, 0x00, 0x3e, 0x25, 0x00, 0x00, 0x80, 0x3e,
                          0x15, 0x00, 0x00, 0x40, 0x3f));
  // ROI adds the two bytes 28 01 to the box, so both enclosing lengths grow by 2, to 0x16 and
  // 0x1d.
  EXPECT_THAT(Serialized(OneDetection(BoundingBox::ROI)),
              ElementsAre(0x0a, 0x1d, 0x0a, 0x16, 0x0d, 0x00, 0x00, 0x80, 0x3e, 0x15, 0x00, 0x00,
                          0x00, 0x3f, 0x1d, 0x00, 0x00, 0x00, 0x3e, 0x25, 0x00, 0x00, 0x80, 0x3e,
                          0x28, 0x01, 0x15, 0x00, 0x00, 0x40, 0x3f));

  SaliencyOutput empty;
  EXPECT_EQ(empty.ByteSizeLong(), 0u);

  // An empty box still leaves its tag and a zero length, since a submessage keeps its presence,
  // while the zero score leaves nothing.
  SaliencyOutput zero;
  zero.add_detections()->mutable_bounding_box();
  EXPECT_THAT(Serialized(zero), ElementsAre(0x0a, 0x02, 0x0a, 0x00));

  SaliencyOutput not_a_number;
  not_a_number.add_detections()->set_score(std::numeric_limits<float>::quiet_NaN());
  const std::vector<uint8_t> nan_bytes = Serialized(not_a_number);
  ASSERT_EQ(nan_bytes.size(), 7u);
  // Only the tags and the length are compared, as a NaN has many bit patterns; the parsed value
  // below is tested with isnan.
  EXPECT_THAT(std::vector<uint8_t>(nan_bytes.begin(), nan_bytes.begin() + 3),
              ElementsAre(0x0a, 0x05, 0x15));
  SaliencyOutput parsed;
  ASSERT_TRUE(parsed.ParseFromArray(nan_bytes.data(), nan_bytes.size()));
  EXPECT_TRUE(std::isnan(parsed.detections(0).score()));
}

struct RequestCase {
  const char* what;
  std::function<void(SaliencyInput&)> fill;
  std::vector<uint8_t> bytes;
};

TEST(SaliencyApiTest, RequestFieldsHaveTheirWireForm) {
  // Varints carry 7 bits per byte, lowest first: 256 is 80 02, 192 is c0 01 and 73728, which is
  // 256 * 192 * 3 / 2, is 80 c0 04. A negative int32 is sign-extended to 64 bits, hence its ten
  // bytes.
  const RequestCase kCases[] = {
      {"nothing set", [](SaliencyInput&) {}, {}},
      {"sizes",
       [](SaliencyInput& r) {
         r.set_image_width(256), r.set_image_height(192), r.set_yuv_size(73728);
       },
       {0x08, 0x80, 0x02, 0x10, 0xc0, 0x01, 0x18, 0x80, 0xc0, 0x04}},
      {"negative width takes ten bytes",
       [](SaliencyInput& r) { r.set_image_width(-2); },
       {0x08, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
      {"address",
       [](SaliencyInput& r) { r.set_yuv_address(0x1122334455667788); },
       {0x21, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
      {"fd 0 is present", [](SaliencyInput& r) { r.set_yuv_fd(0); }, {0x28, 0x00}},
      {"output parameters",
       [](SaliencyInput& r) {
         // Address, descriptor and reserved fields track presence, so the zeros set here are
         // written. The length 0x1c is 3 + 3 + 9 + 2 + 9 + 2 = 28 bytes.
         SaliencyInput::OutputParameters* out = r.mutable_output_parameters();
         out->set_width(256), out->set_height(192), out->set_address(0), out->set_fd(3);
         out->set_reserved_5(0), out->set_reserved_6(0);
       },
       {0x32, 0x1c, 0x08, 0x80, 0x02, 0x10, 0xc0, 0x01, 0x19, 0, 0, 0, 0, 0,    0,
        0,    0,    0x20, 0x03, 0x29, 0,    0,    0,    0,    0, 0, 0, 0, 0x30, 0x00}},
      {"rois in order, source 7 kept",
       [](SaliencyInput& r) {
         r.add_rois()->set_x(1.0f);
         // A source number that the enum does not name must survive, both in writing and in
         // parsing.
         r.add_rois()->set_source(static_cast<BoundingBox::Source>(7));
       },
       {0x3a, 0x05, 0x0d, 0x00, 0x00, 0x80, 0x3f, 0x3a, 0x02, 0x28, 0x07}},
      {"reserved enum", [](SaliencyInput& r) { r.set_reserved_8(1); }, {0x40, 0x01}},
      {"empty search parameters are present",
       [](SaliencyInput& r) { r.mutable_roi_computation_parameters(); },
       {0x4a, 0x00}},
      {"search parameters, packed, -0.0 written",
       [](SaliencyInput& r) {
         // Repeated floats are packed: one tag and one length, 8 for the two aspect ratios and 4
         // for the scale, then the bare values.
         SaliencyInput::SaliencyMapRoiComputationParameters* p =
             r.mutable_roi_computation_parameters();
         p->set_stride(3), p->add_aspect_ratios(1.0f), p->add_aspect_ratios(0.5f),
             p->add_scales(1600.0f);
         // Negative zero equals 0.0f in a comparison, yet it is written because its sign bit is
         // set.
         p->set_banned_zone_expansion(-0.0f);
       },
       {0x4a, 0x17, 0x08, 0x03, 0x12, 0x08, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00,
        0x3f, 0x1a, 0x04, 0x00, 0x00, 0xc8, 0x44, 0x25, 0x00, 0x00, 0x00, 0x80}},
  };
  for (const RequestCase& c : kCases) {
    SCOPED_TRACE(c.what);
    SaliencyInput request;
    c.fill(request);
    EXPECT_EQ(Serialized(request), c.bytes);
    SaliencyInput parsed;
    ASSERT_TRUE(parsed.ParseFromString(Bytes(c.bytes)));
    // The comparison goes through the bytes, so anything that parsing dropped or changed would
    // show.
    EXPECT_EQ(parsed.SerializeAsString(), request.SerializeAsString());
  }
}

TEST(SaliencyApiTest, ParsesWhatAHostMaySend) {
  SaliencyInput unpacked;
  // Tag 15 is the same field 2 as the packed 12, but with one fixed32 value after each tag; the
  // parser must take both forms.
  ASSERT_TRUE(unpacked.ParseFromString(
      Bytes({0x4a, 0x0a, 0x15, 0x00, 0x00, 0x80, 0x3f, 0x15, 0x00, 0x00, 0x00, 0x3f})));
  EXPECT_THAT(unpacked.roi_computation_parameters().aspect_ratios(), ElementsAre(1.0f, 0.5f));

  SaliencyInput absent;
  ASSERT_TRUE(absent.ParseFromString(""));
  EXPECT_FALSE(absent.has_output_parameters());
  EXPECT_FALSE(absent.has_yuv_fd());
  // Reading through an absent submessage yields default values and does not make it present.
  EXPECT_EQ(absent.output_parameters().width(), 0);
  EXPECT_FALSE(absent.output_parameters().has_address());

  // Repeated scalars: the last wins. Unknown fields survive, after the known ones.
  SaliencyInput repeated;
  // 98 06 is the tag of field 99 as a varint, a number the schema does not know; here it comes
  // before the two widths.
  ASSERT_TRUE(repeated.ParseFromString(Bytes({0x98, 0x06, 0x01, 0x08, 0x01, 0x08, 0x02})));
  EXPECT_EQ(repeated.image_width(), 2);
  EXPECT_THAT(Serialized(repeated), ElementsAre(0x08, 0x02, 0x98, 0x06, 0x01));
}

TEST(SaliencyApiTest, RejectsMalformedRequests) {
  const std::vector<uint8_t> kMalformed[] = {
      {0x08},                    // A tag without its value.
      {0x32, 0x05, 0x08, 0x01},  // A length that runs past the end.
      {0x21, 0x00, 0x00},        // A cut fixed64.
      {0x00, 0x00},              // Field number 0.
      {0x0f},                    // Wire type 7.
  };
  for (const std::vector<uint8_t>& bytes : kMalformed) {
    // A fresh message for each input, so that nothing parsed from one carries over into the next.
    SaliencyInput request;
    EXPECT_FALSE(request.ParseFromArray(bytes.data(), bytes.size()))
        << testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace saliency_api
