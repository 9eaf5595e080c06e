// The file messages against bytes encoded by hand. This program links the lite runtime only.
#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "file/base/options.pb.h"
#include "file/base/stat.pb.h"
#include "file/base/storage.pb.h"
#include "file/base/tavrin.pb.h"
#include "gmock/gmock.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "util/message_set.pb.h"

namespace file {
namespace {

using ::google::protobuf::MessageLite;
using ::tech::file::StatProto;

// "0a 01 61" -> the three bytes.
std::string Hex(const char* text) {
  // Skips white space between bytes and otherwise takes two characters at a time, so the two
  // digits of a byte must stand together and the digits must come in pairs. An empty text gives an
  // empty string.
  std::string bytes;
  for (const char* p = text; *p != '\0';) {
    if (std::isspace(static_cast<unsigned char>(*p))) {
      ++p;
      continue;
    }
    // Base 16 turns "ff" into 255, and the cast stores it as the single byte 0xff. std::stoi
    // throws when the pair does not start with a hex digit.
    bytes.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return bytes;
}

// Undoes Hex in one fixed spelling: lower case, one space between bytes, none at the ends. Passing
// expected text through Hex and then ToHex therefore removes differences in spacing before a
// comparison, and a failure prints readable bytes.
std::string ToHex(const std::string& bytes) {
  std::string text;
  // The element must be unsigned: as a signed char, 0xff would be negative, and the shift below
  // would give a negative index into kDigits.
  for (unsigned char c : bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    if (!text.empty()) text += ' ';
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

// Hides the concrete message type behind a factory for MessageLite, so that one table can hold
// cases for unrelated messages. Callers name Message explicitly because it cannot be deduced from
// a generic lambda.
template <typename Message>
std::function<std::unique_ptr<MessageLite>()> Build(std::function<void(Message&)> fill) {
  // The filler is captured by copy, since the returned factory outlives the parameter. Each call
  // fills a new message, so no state passes from one use to the next.
  return [fill] {
    auto message = std::make_unique<Message>();
    fill(*message);
    return message;
  };
}

// One message and its expected encoding. A type may appear in several cases, which is how
// alternatives of a oneof get covered.
struct WireCase {
  // Compared with GetTypeName, so it carries the proto package with dots, not the C++ namespace.
  const char* type_name;
  // Runs inside the test. Initialising the table only stores the factories and creates no
  // messages.
  std::function<std::unique_ptr<MessageLite>()> build;
  // Hex text for the function Hex; an empty text stands for a message that encodes to nothing.
  const char* bytes;
};

// Every field of every message, set to a small value, in the tables' order.
const WireCase kWireCases[] = {
    {"tavrin.Tavrin", Build<tavrin::Tavrin>([](auto& m) {
       // The repeated string writes its tag 0a once per element. Setting string_2 to an empty text
       // still makes it present, hence the trailing 12 00.
       m.add_string_1("a"), m.add_string_1("b"), m.set_string_2("");
     }),
     "0a 01 61 0a 01 62 12 00"},
    {"tech.file.SpaceUsage", Build<tech::file::SpaceUsage>([](auto& m) {
       // The elements are given as raw bytes, not as message objects. The first is copied behind
       // its length 02, and the empty one still takes up an entry, 0a 00.
       m.add_message_1("\x08\x01"), m.add_message_1("");
     }),
     "0a 02 08 01 0a 00"},
    {"tech.file.EncryptionProperties", Build<tech::file::EncryptionProperties>([](auto& m) {
       // A negative int32 is sign-extended to 64 bits before encoding, so -1 takes ten bytes: nine
       // ff and 01. The 300 becomes ac 02: its low seven bits are 2c, plus the continuation bit
       // 80, then 300 >> 7 = 2.
       m.set_int32_1(-1), m.set_string_2("b"), m.set_string_3(""), m.set_string_4("d"),
           m.set_int64_5(300);
       m.set_string_6("f"), m.add_string_7("x"), m.add_string_7("y"), m.set_string_8("h"),
           m.set_int64_10(1);
       // A fixed32 is little-endian, so 0x01020304 appears as 04 03 02 01 after the tag 65, which
       // is 12 << 3 | 5.
       m.set_int32_11(2), m.set_fixed32_12(0x01020304),
           m.set_enum_13(tech::file::EncryptionProperties::ENUM13_7);
       // Zeros that are set explicitly are still written, as 70 00 and 7d 00 00 00 00. From field
       // 16 on a tag needs two bytes: 16 << 3 | 2 = 130, encoded as 82 01.
       m.set_int32_14(0), m.set_fixed32_15(0), m.set_string_16("p");
     }),
     "08 ff ff ff ff ff ff ff ff ff 01 12 01 62 1a 00 22 01 64 28 ac 02 32 01 66 3a 01 78 3a 01 79 "
     "42 01 68 "
     "50 01 58 02 65 04 03 02 01 68 07 70 00 7d 00 00 00 00 82 01 01 70"},
    {"tech.file.StatOptions", Build<tech::file::StatOptions>([](auto& m) {
       // All 64 bits set gives the same ten-byte varint as an int32 of -1. The false of bool_3 is
       // present on the wire as 18 00.
       m.set_stat_mask(~uint64_t{0}), m.set_bool_2(true), m.set_bool_3(false), m.add_string_4("s");
       // The nested message is written with its own length: two strings of one byte take 0a 01 74
       // 12 01 76, which is the 06 after the tag 2a.
       util::Any* extra = m.add_extras();
       extra->set_type_url("t"), extra->set_value("v");
     }),
     "08 ff ff ff ff ff ff ff ff ff 01 10 01 18 00 22 01 73 2a 06 0a 01 74 12 01 76"},
    {"tech.file.FlushOptions", Build<tech::file::FlushOptions>([](auto& m) {
       m.set_enum_1(tech::file::FlushOptions::ENUM1_2), m.set_bool_2(true);
     }),
     "08 02 10 01"},
    {"tech.file.DeleteOptions", Build<tech::file::DeleteOptions>([](auto& m) {
       // An added element with nothing in it still counts, and is written as a tag and length
       // zero, 1a 00.
       m.set_string_1("a"), m.set_bool_2(false), m.add_extras();
     }),
     "0a 01 61 10 00 1a 00"},
    {"tech.file.Unsigned128", Build<tech::file::Unsigned128>([](auto& m) { m.set_low(5000); }),
     "08 88 27"},
    {"tech.file.Unsigned128",
     Build<tech::file::Unsigned128>([](auto& m) { m.set_low(0), m.set_high(2); }), "08 00 10 02"},
    {"tech.file.QuotaAccounting",
     Build<tech::file::QuotaAccounting>([](auto& m) { m.set_string_1("q"); }), "0a 01 71"},
    {"tech.file.Resources", Build<tech::file::Resources>([](auto& m) {
       // Both calls reach the same submessage, since the mutable accessor creates it once and then
       // returns it. Its two fields share one entry of length 05.
       m.mutable_network_bucket()->set_enum_1(tech::file::NetworkBucket::BUCKET_10);
       m.mutable_network_bucket()->set_string_2("n");
       // The bytes ff ff are no valid message, yet they must come out unchanged, because these
       // fields are carried without being parsed.
       m.add_message_2(""), m.add_message_3("\xff\xff");
     }),
     "0a 05 08 0a 12 01 6e 12 00 1a 02 ff ff"},
    {"tech.file.QuarnV2BucketStat", Build<tech::file::QuarnV2BucketStat>([](auto& m) {
       // The explicit length 2 in the last value matters: built from the literal alone, the string
       // would stop at the zero byte and hold only 0a.
       m.set_int64_1(-2), m.set_string_2("b"), m.set_string_3("c"), m.set_string_4("d"),
           m.add_message_5(std::string("\x0a\x00", 2));
     }),
     "08 fe ff ff ff ff ff ff ff ff 01 12 01 62 1a 01 63 22 01 64 2a 02 0a 00"},
    {"tech.file.QuarnV2ObjectStat", Build<tech::file::QuarnV2ObjectStat>([](auto& m) {
       // A map entry travels as a nested message with the key as field 1 and the value as field 2,
       // giving 22 06 0a 01 6b 12 01 76. With a single entry the order of the map cannot affect
       // the bytes.
       m.set_int64_1(1), m.set_int64_2(2), m.set_string_3("c"),
           (*m.mutable_custom_metadata())["k"] = "v";
       m.set_enum_5(tech::file::QuarnV2ObjectStat::ENUM5_3), m.set_string_6("f"), m.set_int64_7(7);
     }),
     "08 01 10 02 1a 01 63 22 06 0a 01 6b 12 01 76 28 03 32 01 66 38 07"},
    {"tech.file.StatProto", Build<StatProto>([](auto& m) {
       // Numbers in field names need not be wire numbers: attribute_8, attribute_2 and
       // attribute_32 are written as fields 5, 6 and 7, with tags 28, 30 and 38. The setters may
       // run in a different order, because the output follows field numbers.
       m.set_file_id("1"), m.set_length(2), m.set_type(StatProto::DIRECTORY),
           m.set_attribute_8(true);
       // The octal 0644 is 420, or 3 * 128 + 36, so permissions encode as a4 03.
       m.set_attribute_2(false), m.set_attribute_32(true), m.set_owner("o"), m.set_group("g"),
           m.set_permissions(0644);
       m.set_fixed32_11(1), m.set_string_12("c"), m.set_string_13("d"), m.set_string_14("e"),
           m.set_int32_15(-1);
       m.set_time_nanos(3), m.set_int64_17(4), m.set_int32_18(5), m.set_int32_19(6);
       m.mutable_encryption_properties()->set_int32_1(1),
           m.mutable_content_properties()->set_string_1("x");
       // object_stat shares a oneof with bucket_stat. Setting both here would drop the first, so
       // bucket_stat has the separate StatProto case below.
       m.mutable_object_stat()->set_int64_1(1), m.mutable_space_usage(), m.set_string_25("z"),
           m.set_is_fifo(true);
       m.add_extras(), m.set_bool_28(true), m.set_int64_29(9), m.mutable_quota_accounting();
     }),
     "0a 01 31 10 02 20 02 28 01 30 00 38 01 42 01 6f 4a 01 67 50 a4 03 5d 01 00 00 00 62 01 63 6a "
     "01 64 "
     "72 01 65 78 ff ff ff ff ff ff ff ff ff 01 80 01 03 88 01 04 90 01 05 98 01 06 a2 01 02 08 01 "
     "aa 01 03 0a 01 78 ba 01 02 08 01 c2 01 00 ca 01 01 7a d0 01 01 da 01 00 e0 01 01 e8 01 09 f2 "
     "01 00"},
    {"tech.file.StatProto",
     Build<StatProto>([](auto& m) { m.mutable_bucket_stat()->set_string_2("b"); }),
     "b2 01 03 12 01 62"},
    {"tech.file.ContentProperties", Build<tech::file::ContentProperties>([](auto& m) {
       m.set_string_1("a"), m.set_string_2("b");
     }),
     "0a 01 61 12 01 62"},
    {"tech.file.EncryptionKey",
     Build<tech::file::EncryptionKey>([](auto& m) { m.set_string_3("c"), m.set_fixed32_2(5); }),
     "15 05 00 00 00 1a 01 63"},
    {"tech.file.EncryptionKey",
     Build<tech::file::EncryptionKey>([](auto& m) { m.set_string_1("a"), m.set_fixed32_2(5); }),
     "0a 01 61 15 05 00 00 00"},
    {"tech.file.SnapshotOptions", Build<tech::file::SnapshotOptions>([](auto& m) {
       // 146 encodes as 92 01. It is also the default of int32_3, but a value that was set is
       // written even when it equals the default.
       m.set_bool_1(true), m.set_bool_2(false), m.set_int32_3(146), m.set_int32_4(0),
           m.mutable_tavrin(), m.add_extras();
     }),
     "08 01 10 00 18 92 01 20 00 2a 00 3a 00"},
    {"tech.file.ReadOptions",
     Build<tech::file::ReadOptions>([](auto& m) { m.set_bool_1(true), m.add_extras(); }),
     "08 01 12 00"},
    {"tech.file.WriteOptions", Build<tech::file::WriteOptions>([](auto& m) {
       // An unsigned 32-bit value is not sign-extended, so all ones take five bytes, ff ff ff ff
       // 0f, and not the ten of a negative int32.
       m.set_bool_1(false), m.set_data_crc(0xffffffff);
     }),
     "08 00 10 ff ff ff ff 0f"},
    {"tech.file.RenameOptions", Build<tech::file::RenameOptions>([](auto& m) {
       m.set_bool_1(true), m.mutable_tavrin()->set_string_2("t"), m.add_extras();
     }),
     "08 01 12 03 12 01 74 1a 00"},
    {"tech.file.CreateDirOptions", Build<tech::file::CreateDirOptions>([](auto& m) {
       m.mutable_stat()->set_length(1), m.set_bool_2(true);
     }),
     "0a 02 10 01 10 01"},
    {"tech.file.OpenOptions", Build<tech::file::OpenOptions>([](auto& m) {
       // Touching the mutable accessor alone makes stat present, which shows as 0a 00. The same
       // holds for the other submessages in the table that are created and left empty.
       m.mutable_stat(), m.set_bool_2(true), m.set_bool_3(true), m.set_bool_4(false);
       m.set_enum_5(tech::file::OpenOptions::ENUM5_3),
           m.set_enum_6(tech::file::OpenOptions::ENUM6_1), m.set_bool_7(true);
       m.set_enum_8(tech::file::OpenOptions::ENUM8_1), m.set_bool_9(false), m.set_bool_10(true);
       m.mutable_encryption_key()->set_string_1("k"), m.add_extras();
     }),
     "0a 00 10 01 18 01 20 00 28 03 30 01 38 01 40 01 48 00 50 01 5a 03 0a 01 6b 6a 00"},
    {"tech.file.CloseOptions", Build<tech::file::CloseOptions>([](auto& m) {
       m.set_enum_1(tech::file::CloseOptions::ENUM1_2), m.set_bool_2(true);
     }),
     "08 02 10 01"},
    {"tech.file.MatchOptions", Build<tech::file::MatchOptions>([](auto& m) {
       m.set_match_leading_dot(true), m.set_bool_2(false), m.set_bool_3(true), m.add_extras();
     }),
     "08 01 10 00 18 01 22 00"},
    {"file.Options", Build<Options>([](auto& m) {
       // The declared fields start at 17, so even the first tag takes two bytes: 17 << 3 | 2 =
       // 138, encoded as 8a 01.
       m.mutable_rename_options(), m.mutable_create_dir_options(), m.mutable_open_options(),
           m.mutable_read_options();
       m.mutable_write_options()->set_data_crc(1), m.mutable_tavrin(), m.mutable_match_options();
       m.mutable_stat_options()->set_stat_mask(0), m.mutable_delete_options();
       m.set_network_bucket(tech::file::NetworkBucket::BUCKET_10), m.set_priority(50),
           m.mutable_copy_options();
       m.mutable_flush_options(), m.mutable_snapshot_options(), m.mutable_close_options(),
           m.mutable_resources();
       // Field 33 has the tag 8a 02. Its payload 01 02 is opaque and need not parse as a message.
       m.add_message_33("\x01\x02"), m.add_message_34("");
       m.mutable_security_options()->add_prefix_allowlist("/a"),
           m.mutable_security_options()->set_bool_2(true);
     }),
     "8a 01 00 92 01 00 9a 01 00 a2 01 00 aa 01 02 10 01 b2 01 00 ba 01 00 c2 01 02 08 00 ca 01 00 "
     "d0 01 0a "
     "d8 01 32 e2 01 00 ea 01 00 f2 01 00 fa 01 00 82 02 00 8a 02 02 01 02 92 02 00 9a 02 06 0a 02 "
     "2f 61 10 01"},
    {"file.CopyOptions", Build<CopyOptions>([](auto& m) {
       m.set_bool_1(true), m.set_bool_2(false), m.set_int64_3(3), m.set_int64_4(4),
           m.mutable_tavrin(), m.mutable_open_options();
     }),
     "08 01 10 00 18 03 20 04 2a 00 32 00"},
    {"file.SecurityOptions", Build<SecurityOptions>([](auto& m) {
       // Empty elements of a repeated string are kept in place, so the list encodes as 0a 00 and
       // then 0a 01 78.
       m.add_prefix_allowlist(""), m.add_prefix_allowlist("x"), m.set_bool_2(false);
     }),
     "0a 00 0a 01 78 10 00"},
    {"file.FileProperties", Build<FileProperties>([](auto& m) {
       // The names again differ from the wire numbers: fixed32_11 is field 1, int32_18 is field 2
       // and string_14 is field 4. The -1 is the default of int32_18 and is written because it was
       // set.
       m.set_fixed32_11(1), m.set_int32_18(-1), m.set_int32_19(0), m.set_string_14("e"),
           m.set_time_nanos(5);
       m.set_string_12("c"), m.mutable_encryption_properties(), m.mutable_content_properties(),
           m.mutable_space_usage();
       m.mutable_bucket_stat(), m.set_string_25("z"), m.set_is_fifo(true), m.add_extras(),
           m.set_bool_28(true);
       m.set_int64_29(2), m.mutable_quota_accounting();
     }),
     "0d 01 00 00 00 10 ff ff ff ff ff ff ff ff ff 01 18 00 22 01 65 28 05 32 01 63 4a 00 52 00 5a "
     "00 62 00 "
     "72 01 7a 78 01 82 01 00 88 01 01 90 01 02 9a 01 00"},
    {"file.CreateDirRecursed", Build<CreateDirRecursed>([](auto&) {}), ""},
    {"file.DeleteRecursed",
     Build<DeleteRecursed>([](auto& m) { m.set_int32_1(1), m.set_int32_2(2); }), "08 01 10 02"},
};

// Checks both directions for each case: the built message must encode to the hand-written bytes,
// and parsing those bytes must give a message that encodes to them again. The second half would
// reveal a field that the parser drops or moves.
TEST(FileMessagesTest, MatchTheirWireForm) {
  for (const WireCase& c : kWireCases) {
    SCOPED_TRACE(c.type_name);
    const std::unique_ptr<MessageLite> message = c.build();
    EXPECT_EQ(message->GetTypeName(), c.type_name);
    EXPECT_EQ(ToHex(message->SerializeAsString()), ToHex(Hex(c.bytes)));
    // New creates an empty message of the same concrete type through the base interface, so
    // nothing set by the builder can leak into the parse check.
    const std::unique_ptr<MessageLite> parsed(message->New());
    // A parse failure ends the whole test here, since comparing the output of a half-read message
    // would say little.
    ASSERT_TRUE(parsed->ParseFromString(Hex(c.bytes)));
    EXPECT_EQ(ToHex(parsed->SerializeAsString()), ToHex(Hex(c.bytes)));
    EXPECT_TRUE(parsed->IsInitialized());
  }
}

// Input bytes and the order in which they must come back. Equal texts mean that the fields were
// recognised and stayed in place.
struct ReorderCase {
  const char* what;
  // Borrowed from the generated default instances and used only to create new messages of that
  // type.
  const MessageLite* prototype;
  const char* in;
  const char* out;  // Unknown fields follow the known ones.
};

// These enums are closed: an undeclared number is kept as an unknown field instead of being stored
// in the enum field. The cases put a higher-numbered known field behind the enum to make this
// visible. Type 3 turns 20 03 42 01 6f into 42 01 6f 20 03, while the declared type 2 stays in
// front.
TEST(FileMessagesTest, KeepUndeclaredEnumValuesAndUnknownFields) {
  const ReorderCase kCases[] = {
      {"type 3", &StatProto::default_instance(), "20 03 42 01 6f", "42 01 6f 20 03"},
      {"type 0", &StatProto::default_instance(), "20 00 42 01 6f", "42 01 6f 20 00"},
      {"type 2", &StatProto::default_instance(), "20 02 42 01 6f", "20 02 42 01 6f"},
      {"open enum_5 4", &tech::file::OpenOptions::default_instance(), "28 04 38 01", "38 01 28 04"},
      {"open enum_5 3", &tech::file::OpenOptions::default_instance(), "28 03 38 01", "28 03 38 01"},
      {"open enum_6 2", &tech::file::OpenOptions::default_instance(), "30 02 38 01", "38 01 30 02"},
      {"open enum_8 2", &tech::file::OpenOptions::default_instance(), "40 02 48 01", "48 01 40 02"},
      {"close enum_1 3", &tech::file::CloseOptions::default_instance(), "08 03 10 01",
       "10 01 08 03"},
      {"close enum_1 2", &tech::file::CloseOptions::default_instance(), "08 02 10 01",
       "08 02 10 01"},
      {"flush enum_1 0", &tech::file::FlushOptions::default_instance(), "08 00 10 01",
       "10 01 08 00"},
      {"flush enum_1 3", &tech::file::FlushOptions::default_instance(), "08 03 10 01",
       "10 01 08 03"},
      {"flush enum_1 1", &tech::file::FlushOptions::default_instance(), "08 01 10 01",
       "08 01 10 01"},
      {"encryption enum_13 1", &tech::file::EncryptionProperties::default_instance(), "68 01 70 05",
       "70 05 68 01"},
      {"encryption enum_13 8", &tech::file::EncryptionProperties::default_instance(), "68 08 70 05",
       "70 05 68 08"},
      {"encryption enum_13 -1", &tech::file::EncryptionProperties::default_instance(),
       "68 ff ff ff ff ff ff ff ff ff 01 70 05", "70 05 68 ff ff ff ff ff ff ff ff ff 01"},
      {"encryption enum_13 0", &tech::file::EncryptionProperties::default_instance(), "68 00 70 05",
       "68 00 70 05"},
      {"network bucket 11", &tech::file::NetworkBucket::default_instance(), "08 0b 12 01 6e",
       "12 01 6e 08 0b"},
      {"network bucket 10", &tech::file::NetworkBucket::default_instance(), "08 0a 12 01 6e",
       "08 0a 12 01 6e"},
      {"object enum_5 4", &tech::file::QuarnV2ObjectStat::default_instance(), "28 04 32 01 66",
       "32 01 66 28 04"},
      {"options bucket 11", &Options::default_instance(), "d0 01 0b d8 01 32", "d8 01 32 d0 01 0b"},
      {"options bucket 0", &Options::default_instance(), "d0 01 00 d8 01 32", "d0 01 00 d8 01 32"},
      {"options fields 1 to 16", &Options::default_instance(), "08 01 d8 01 32 82 01 01 61",
       "d8 01 32 08 01 82 01 01 61"},
      {"field 9 of encryption", &tech::file::EncryptionProperties::default_instance(),
       "48 01 50 02", "50 02 48 01"},
  };
  for (const ReorderCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<MessageLite> message(c.prototype->New());
    ASSERT_TRUE(message->ParseFromString(Hex(c.in)));
    // Unknown fields keep their order among themselves. In the case with fields 1 and 16 of
    // Options, 08 01 and 82 01 01 61 both move behind d8 01 32, field 1 still first.
    EXPECT_EQ(ToHex(message->SerializeAsString()), ToHex(Hex(c.out)));
  }

  // For the getters an undeclared number is as good as absent: the field reports no presence and
  // reads as its default.
  StatProto stat;
  ASSERT_TRUE(stat.ParseFromString(Hex("20 03")));
  EXPECT_FALSE(stat.has_type());
  EXPECT_EQ(stat.type(), StatProto::FILE);
  // Zero is not declared in this enum, so it is treated like any other unknown number, and the
  // default is ENUM1_1 rather than zero.
  tech::file::FlushOptions flush;
  ASSERT_TRUE(flush.ParseFromString(Hex("08 00")));
  EXPECT_FALSE(flush.has_enum_1());
  EXPECT_EQ(flush.enum_1(), tech::file::FlushOptions::ENUM1_1);
}

TEST(FileMessagesTest, HaveTheirDefaults) {
  FileProperties properties;
  tech::file::SnapshotOptions snapshot;
  tech::file::OpenOptions open;
  tech::file::StatOptions stat_options;
  tech::file::FlushOptions flush;
  StatProto stat;
  // The first pass reads new messages, the second the same ones after they were changed and
  // cleared. Clear must restore the declared defaults such as 146 and -1, not plain zeros.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "fresh" : "cleared");
    EXPECT_EQ(properties.int32_18(), -1);
    EXPECT_EQ(properties.int32_19(), -1);
    // Reading a default does not make the field present.
    EXPECT_FALSE(properties.has_int32_18() || properties.has_int32_19());
    EXPECT_EQ(snapshot.int32_3(), 146);
    EXPECT_EQ(snapshot.int32_4(), 146);
    EXPECT_TRUE(open.bool_9());
    EXPECT_EQ(stat_options.stat_mask(), ~uint64_t{0});
    // The mask is all ones in 64 bits, so its low 32 bits read as -1 when narrowed to a signed
    // int.
    EXPECT_EQ(static_cast<int32_t>(stat_options.stat_mask()), -1);
    EXPECT_FALSE(stat_options.has_stat_mask());
    EXPECT_EQ(flush.enum_1(), tech::file::FlushOptions::ENUM1_1);
    EXPECT_EQ(stat.type(), StatProto::FILE);
    EXPECT_FALSE(stat.has_type());
    EXPECT_EQ(stat.SerializeAsString(), "");

    // Each value differs from its default. Otherwise the second pass could not tell whether Clear
    // had done anything.
    properties.set_int32_18(3), properties.set_int32_19(4), snapshot.set_int32_3(1),
        snapshot.set_int32_4(1);
    open.set_bool_9(false), stat_options.set_stat_mask(0),
        flush.set_enum_1(tech::file::FlushOptions::ENUM1_2);
    stat.set_type(StatProto::DIRECTORY);
    properties.Clear(), snapshot.Clear(), open.Clear(), stat_options.Clear(), flush.Clear(),
        stat.Clear();
  }
}

// A mask bit follows the place of a field in the record, not its wire number. type is field 4 but
// third in place, so its bit is 1 << 2 = 4; owner is field 8 but seventh, giving 1 << 6 = 64.
TEST(FileMessagesTest, MasksNameFieldsByPosition) {
  using namespace tech::file;
  EXPECT_EQ(STAT_TYPE, 4);
  EXPECT_EQ(STAT_OWNER, 64);
  EXPECT_EQ(STAT_TIME_NANOS, 16384);
  EXPECT_EQ(STAT_SPACE_USAGE, 2097152);
  // These are bits 3, 4 and 5, so 8 + 16 + 32 = 56. They select fields and must not be mixed up
  // with the attribute word, which uses the bits 2, 8 and 32.
  EXPECT_EQ(STAT_ATTRIBUTE_8 | STAT_ATTRIBUTE_2 | STAT_ATTRIBUTE_32, 56);
  EXPECT_EQ(STAT_IS_FIFO, 1 << 23);
}

TEST(FileMessagesTest, OneofKeepsTheMemberParsedLast) {
  StatProto stat;
  // The input holds bucket_stat with int64_1 = 1 and then object_stat with int64_1 = 2. Parsing
  // the second member discards the first, so its bytes are missing from the output below.
  ASSERT_TRUE(stat.ParseFromString(Hex("b2 01 02 08 01 ba 01 02 08 02")));
  EXPECT_EQ(stat.storage_stat_case(), StatProto::kObjectStat);
  EXPECT_EQ(stat.object_stat().int64_1(), 2);
  EXPECT_EQ(ToHex(stat.SerializeAsString()), "ba 01 02 08 02");

  FileProperties properties;
  // Even empty submessages select a member, so the case depends on which tag came last and not on
  // content.
  ASSERT_TRUE(properties.ParseFromString(Hex("62 00 6a 00")));
  EXPECT_EQ(properties.storage_stat_case(), FileProperties::kObjectStat);

  tech::file::EncryptionKey key;
  // string_1 and string_3 exclude each other too: the later 1a 01 63 removes the "a" read before
  // it.
  ASSERT_TRUE(key.ParseFromString(Hex("0a 01 61 1a 01 63")));
  EXPECT_FALSE(key.has_string_1());
  EXPECT_EQ(key.string_3(), "c");
}

TEST(FileMessagesTest, OpaqueFieldsCarryTheirBytes) {
  // Not a message at all, and a singular field that arrives twice: both stay as they came.
  const std::string wire = Hex("8a 02 03 ff 00 07 8a 02 00 92 02 02 0a 00");
  Options options;
  ASSERT_TRUE(options.ParseFromString(wire));
  // Field 33 arrives as ff 00 07 and then as an empty value. Both entries and their order survive,
  // where merging them into one message would have failed or lost the split.
  EXPECT_EQ(options.SerializeAsString(), wire);
  EXPECT_TRUE(options.IsInitialized());

  Options more;
  more.add_message_33("\x08\x01");
  more.mutable_resources()->add_message_2("\x10\x02");
  // Merging appends to the repeated opaque field, so the new 08 01 follows the two entries already
  // there. It does not combine payloads.
  options.MergeFrom(more);
  EXPECT_THAT(options.message_33(), ::testing::ElementsAre(Hex("ff 00 07"), "", Hex("08 01")));
  EXPECT_EQ(options.resources().message_2(0), Hex("10 02"));
}

// Both sides hold stat_options, security_options and one unknown field, so the merge has to treat
// each kind differently. Submessages are joined field by field: 10 01 and 08 04 become 08 04 10
// 01. The prefix lists are joined as a, b. The unknown 10 02 goes behind 08 01.
TEST(FileMessagesTest, MergesAsTheRuntimeDoes) {
  Options target;
  ASSERT_TRUE(target.ParseFromString(Hex("c2 01 02 10 01 9a 02 03 0a 01 61 08 01")));
  Options source;
  ASSERT_TRUE(source.ParseFromString(Hex("c2 01 02 08 04 9a 02 03 0a 01 62 d8 01 0a 10 02")));
  target.MergeFrom(source);
  EXPECT_EQ(ToHex(target.SerializeAsString()),
            "c2 01 04 08 04 10 01 d8 01 0a 9a 02 06 0a 01 61 0a 01 62 08 01 10 02");

  // Copying a message onto itself must leave it alone. Clearing the target before merging would
  // also empty the source, as they are the same object.
  target.CopyFrom(target);
  EXPECT_EQ(ToHex(target.SerializeAsString()),
            "c2 01 04 08 04 10 01 d8 01 0a 9a 02 06 0a 01 61 0a 01 62 08 01 10 02");
}

// Map order is unspecified in ordinary serialization, so two entries can be compared byte for byte
// only in deterministic mode. The keys go in as b, a to show that the output is sorted and not in
// insertion order.
TEST(FileMessagesTest, WritesMapEntriesInKeyOrderWhenDeterministic) {
  tech::file::QuarnV2ObjectStat stat;
  (*stat.mutable_custom_metadata())["b"] = "2";
  (*stat.mutable_custom_metadata())["a"] = "1";
  std::string bytes;
  {
    // The streams sit in their own block because the coded stream may hold buffered output until
    // it is destroyed. The bytes are complete only after the block ends.
    google::protobuf::io::StringOutputStream stream(&bytes);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    ASSERT_TRUE(stat.SerializeToCodedStream(&coded));
  }
  EXPECT_EQ(ToHex(bytes), "22 06 0a 01 61 12 01 31 22 06 0a 01 62 12 01 32");

  tech::file::QuarnV2ObjectStat empty;
  (*empty.mutable_custom_metadata())[""] = "";
  // An entry writes both key and value even when they are empty, so it has four bytes of content
  // and not zero.
  EXPECT_EQ(ToHex(empty.SerializeAsString()), "22 04 0a 00 12 00");

  tech::file::QuarnV2ObjectStat parsed;
  // The key "a" comes twice with another field between the two entries. The later value 3 replaces
  // 1, the map keeps one entry, and the field in between is still read.
  ASSERT_TRUE(parsed.ParseFromString(Hex("22 06 0a 01 61 12 01 31 08 05 22 06 0a 01 61 12 01 33")));
  EXPECT_EQ(parsed.custom_metadata().size(), 1u);
  EXPECT_EQ(parsed.custom_metadata().at("a"), "3");
  EXPECT_EQ(parsed.int64_1(), 5);
}

TEST(FileMessagesTest, RecursedResultsAreMessageSetMembers) {
  // Item group: type id (field 2), then the message (field 3).
  const std::string create = Hex("0b 10 e9 90 ba 1a 1a 00 0c");
  // Parsing finds the member by its type id, and serializing must give back the same group,
  // including the zero length of an empty message.
  util::MessageSet set;
  ASSERT_TRUE(set.ParseFromString(create));
  EXPECT_TRUE(set.HasExtension(CreateDirRecursed::message_set_extension));
  EXPECT_EQ(set.SerializeAsString(), create);

  // The 04 is the length of the message inside the group, 08 01 10 02, which carries the two
  // integers checked below.
  const std::string deleted = Hex("0b 10 a8 e0 d4 48 1a 04 08 01 10 02 0c");
  util::MessageSet other;
  ASSERT_TRUE(other.ParseFromString(deleted));
  // The reference points into the set, so the set must stay alive while it is used.
  const DeleteRecursed& result = other.GetExtension(DeleteRecursed::message_set_extension);
  EXPECT_EQ(result.int32_1(), 1);
  EXPECT_EQ(result.int32_2(), 2);
  // The lookup depends on the type id: a set that holds one member does not claim to have the
  // other.
  EXPECT_FALSE(other.HasExtension(CreateDirRecursed::message_set_extension));

  // Both calls return the same member, so the two values end up in one group, equal to the
  // hand-written bytes.
  util::MessageSet built;
  built.MutableExtension(DeleteRecursed::message_set_extension)->set_int32_1(1);
  built.MutableExtension(DeleteRecursed::message_set_extension)->set_int32_2(2);
  EXPECT_EQ(built.SerializeAsString(), deleted);
}

}  // namespace
}  // namespace file
