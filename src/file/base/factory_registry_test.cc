#include "file/base/factory_registry.h"

#include <string>

#include "base/testing/fresh_process.h"
#include "file/base/testing/local_file_factory.h"
#include "file/base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "stats/exported_variable.h"
#include "tests/support/status_matchers.h"

namespace file {
namespace {

using ::testing::HasSubstr;

// Passes null outputs unless a test supplies them, which also exercises FindFactory's handling of
// null.
absl::Status Find(absl::string_view path, const Options& options = DefaultOptions(),
                  FileFactory** factory = nullptr, size_t* prefix_length = nullptr) {
  return FileFactory::FindFactory(path.data(), path.size(), factory, prefix_length, options);
}

// Drops the factory found, so it suits tests that look only at the status. The fallback gets a
// real pointer because FindLocalFactory writes through it on success.
absl::Status FindWithFallback(absl::string_view path, const Options& options = DefaultOptions()) {
  FileFactory* factory = nullptr;
  return FindFactoryWithLocalFallback(path.data(), path.size(), &factory, options);
}

// The registry keeps every factory for good, so the tests of what is registered, or not yet,
// each start from a fresh process.
TEST(FactoryRegistryTest, LookUpsBeforeStartUpAreFatal) {
  ::test::ExpectDeathInFreshProcess([] { Find("/memfile/a").IgnoreError(); },
                                    "File: InitOrvane\\(\\) has not finished yet");
}

TEST(FactoryRegistryTest, StartUpExportsTheDataDirectory) {
  ::test::InFreshProcess([] {
    // Shows that the variable comes from the module initialiser and does not exist before
    // start-up.
    EXPECT_THAT(ExportedVariableList::FindByName("datadir"), ::testing::IsEmpty());
    testing::StartUp();
    const std::vector<ExportedVariableList*> found = ExportedVariableList::FindByName("datadir");
    // An ASSERT, since found[0] below would be out of range on an empty result.
    ASSERT_EQ(found.size(), 1u);
    util::ByteBufferWriter writer;
    static_cast<ExportedString*>(found[0])->Write(&writer);
    EXPECT_EQ(writer.ToString(), ".");
  });
}

// Covers the failures of a process where neither "mem-file" nor a local factory is registered: a
// known component without its factory, an unknown component, an empty path, and the fallback with
// nothing to fall back on.
TEST(FactoryRegistryTest, NamesTheMissingFactoryAndItsLibrary) {
  ::test::InFreshProcess([] {
    testing::StartUp();
    // Neither start value is one a failure may leave behind, so the checks for null and 0 prove
    // that FindFactory wrote both outputs.
    FileFactory* factory = reinterpret_cast<FileFactory*>(1);
    size_t prefix_length = 7;
    EXPECT_THAT(Find("/memfile/a", DefaultOptions(), &factory, &prefix_length),
                StatusIs(absl::StatusCode::kFailedPrecondition,
                         "FileFactory 'mem-file' not found while resolving path '/memfile/a'. The "
                         "application has not been linked against the 'file/memfile' library or "
                         "InitOrvane() has not been called yet."));
    EXPECT_EQ(factory, nullptr);
    EXPECT_EQ(prefix_length, 0u);
    EXPECT_THAT(Find("/data/x"),
                StatusIs(absl::StatusCode::kNotFound, "No file factory found for path '/data/x'"));
    EXPECT_THAT(Find(""), StatusIs(absl::StatusCode::kInvalidArgument,
                                   "Illegal empty path in call to FileFactory::FindFactory()"));
    // FindFactory alone gives NotFound for this path; the fallback moves on to the local factory,
    // and the error is then about that one.
    EXPECT_THAT(FindWithFallback("/data/x"),
                StatusIs(absl::StatusCode::kFailedPrecondition,
                         HasSubstr("FileFactory 'local_file' not found.")));
  });
}

TEST(FactoryRegistryTest, ResolvesByFirstComponent) {
  ::test::InFreshProcess([] {
    testing::StartUp();
    // Registered for good, as every factory is.
    auto* mem = new testing::LocalFileFactory();
    FileFactory::Register(mem, "mem-file");
    testing::LocalFileFactory* local = testing::LocalFileFactory::Installed();
    // The length covers the slash and "memfile", 1 + 7 = 8, whatever follows the component and
    // whether or not a second slash does.
    for (const char* path : {"/memfile/a", "/memfile", "/memfile/"}) {
      FileFactory* factory = nullptr;
      size_t prefix_length = 0;
      ASSERT_OK(Find(path, DefaultOptions(), &factory, &prefix_length)) << path;
      EXPECT_EQ(factory, mem);
      EXPECT_EQ(prefix_length, 8u);
    }
    // Four ways to reach the local factory: a relative path, a component that merely begins with
    // "memfile", an unknown component, and an empty path, which skips FindFactory and its
    // invalid-argument error.
    for (const char* path : {"relative", "/memfilex/a", "/data/x", ""}) {
      FileFactory* factory = nullptr;
      ASSERT_OK(FindFactoryWithLocalFallback(path, strlen(path), &factory, DefaultOptions()))
          << path;
      EXPECT_EQ(factory, local) << path;
    }
    // Without kAcceptBareComponent the same "/memfile" is a local path, and the old length of 3 is
    // reset to 0.
    size_t prefix_length = 3;
    EXPECT_STREQ(FactoryNameForPath("/memfile", 8, 0, &prefix_length), kLocalFactoryName);
    EXPECT_EQ(prefix_length, 0u);
  });
}

// The factories are static because the registry keeps their addresses after this function returns.
void RegisterTwice(const std::string& name) {
  static testing::LocalFileFactory first;
  static testing::LocalFileFactory second;
  FileFactory::Register(&first, name);
  FileFactory::Register(&second, name);
}

// EXPECT_DEATH runs the statement in a child process, so "twice-file" is not left in this
// process's registry.
TEST(FactoryRegistryTest, ANameTakenTwiceIsFatal) {
  EXPECT_DEATH(RegisterTwice("twice-file"),
               "There already exists a FileFactory registered with the name: twice-file");
}

// Needs no registered factory: none of the paths has a component that names storage, so even an
// admitted path ends in NotFound.
TEST(FactoryRegistryTest, ChecksEveryAllowlistPrefix) {
  testing::StartUp();
  struct Case {
    std::vector<const char*> allowlist;
    const char* path;
    absl::StatusCode code;
    const char* message;
  };
  // In order: a path below the prefix, a longer component that shares its letters, the prefix
  // itself, a malformed entry after one that admits the path, a prefix without a slash, and one
  // with two components.
  const Case cases[] = {
      {{"/a"}, "/a/b", absl::StatusCode::kNotFound, "No file factory found for path '/a/b'"},
      {{"/a"},
       "/ab/c",
       absl::StatusCode::kPermissionDenied,
       "Path '/ab/c' does not begin with any prefix from allowlist"},
      {{"/a"},
       "/a",
       absl::StatusCode::kPermissionDenied,
       "Path '/a' does not begin with any prefix from allowlist"},
      {{"/a", ""}, "/a/b", absl::StatusCode::kInvalidArgument, "Prefix is empty."},
      {{"a"},
       "/a/b",
       absl::StatusCode::kInvalidArgument,
       "Prefix 'a' does not start with a slash."},
      {{"/a/b"},
       "/a/b/c",
       absl::StatusCode::kInvalidArgument,
       "Prefix '/a/b' contains a non-starting slash."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Options options;
    for (const char* prefix : c.allowlist) {
      options.mutable_security_options()->add_prefix_allowlist(prefix);
    }
    EXPECT_THAT(Find(c.path, options), StatusIs(c.code, c.message));
    // A malformed prefix stops the fallback with InvalidArgument. The other cases, NotFound and
    // PermissionDenied, both go on to FindLocalFactory, which refuses because no allowlist here
    // holds "/local".
    if (c.code != absl::StatusCode::kInvalidArgument) {
      EXPECT_THAT(
          FindWithFallback(c.path, options),
          StatusIs(absl::StatusCode::kPermissionDenied, "Prefix /local is not in the allowlist"));
    }
  }
}

// In C++ escapes the input ends in one backslash and "f", and the output has two backslashes
// there. The "]" stays as it is.
TEST(FactoryRegistryTest, EscapesWildcardsForMatching) {
  EXPECT_EQ(EscapeForMatch("/a*b?c[d]e\\f"), "/a\\*b\\?c\\[d]e\\\\f");
  EXPECT_EQ(EscapeForMatch(""), "");
}

// A null text must leave the pattern alone and log once; a real one must be normalised before its
// factory is looked up.
TEST(FactoryRegistryTest, PatternsResolveAfterNormalising) {
  testing::LocalFileFactory* local = testing::LocalFileFactory::Installed();
  std::string pattern = "untouched";
  testing::LogCapture log;
  EXPECT_EQ(FindFactoryForPattern(nullptr, 0, &pattern), nullptr);
  EXPECT_EQ(pattern, "untouched");
  EXPECT_THAT(log.Messages(absl::LogSeverity::kError),
              ::testing::ElementsAre(
                  "Null pattern passed to ExtendedMatch, ExtendedMatchAsync, or MatchStat"));
  // 16 is the full length of the text: 10 for "localhost:" and 6 for "/x//y*".
  EXPECT_EQ(FindFactoryForPattern("localhost:/x//y*", 16, &pattern), local);
  EXPECT_EQ(pattern, "/x/y*");
}

}  // namespace
}  // namespace file
