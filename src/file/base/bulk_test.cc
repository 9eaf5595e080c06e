#include "file/base/bulk.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "file/base/file_factory.h"
#include "file/base/testing/local_file_factory.h"
#include "gmock/gmock.h"
#include "tests/support/status_matchers.h"

namespace file {
namespace {

using ::file::testing::LocalFileFactory;
using ::file::testing::TempDir;

// Paths whose index is 3 modulo 7 are missing; file i holds i % 10 bytes.
std::vector<std::string> MakeFiles(const TempDir& dir, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const std::string name = absl::StrCat("f", i);
    if (i % 7 != 3) dir.Write(name, std::string(i % 10, 'x'));
    paths.push_back(dir.Path(name));
  }
  return paths;
}

TEST(BulkTest, StatsOpensAndSetsEveryPathInItsOwnSlot) {
  LocalFileFactory* factory = LocalFileFactory::Installed();
  for (const int count : {0, 1, 5, 100, 101, 1000}) {
    SCOPED_TRACE(count);
    TempDir dir;
    const std::vector<std::string> names = MakeFiles(dir, count);
    const std::vector<absl::string_view> paths(names.begin(), names.end());
    const auto expected = [&](int i) {
      return i % 7 == 3 ? absl::StatusCode::kNotFound : absl::StatusCode::kOk;
    };
    const absl::StatusCode first = count > 3 ? absl::StatusCode::kNotFound : absl::StatusCode::kOk;

    std::vector<absl::Status> statuses(3, absl::CancelledError());
    std::vector<FileStat> stats(2);
    EXPECT_THAT(factory->BulkStat(paths, &statuses, &stats, DefaultOptions()), StatusIs(first));
    ASSERT_EQ(statuses.size(), paths.size());
    ASSERT_EQ(stats.size(), paths.size());
    for (int i = 0; i < count; ++i) {
      EXPECT_THAT(statuses[i], StatusIs(expected(i))) << i;
      if (statuses[i].ok()) {
        EXPECT_EQ(stats[i].length, i % 10) << i;
      }
    }

    std::vector<File*> files(1, reinterpret_cast<File*>(1));
    EXPECT_THAT(factory->BulkOpen(paths, "r", &statuses, &files, DefaultOptions()),
                StatusIs(first));
    ASSERT_EQ(files.size(), paths.size());
    for (int i = 0; i < count; ++i) {
      EXPECT_THAT(statuses[i], StatusIs(expected(i))) << i;
      ASSERT_EQ(files[i] != nullptr, statuses[i].ok()) << i;
      if (files[i] == nullptr) continue;
      char buffer[16];
      EXPECT_THAT(files[i]->Read(buffer, sizeof(buffer)), IsOkAndHolds(i % 10));
      EXPECT_OK(files[i]->Close(DefaultOptions()));
    }

    tech::file::StatProto stat;
    stat.set_permissions(0600);
    EXPECT_THAT(factory->BulkSetStat(paths, tech::file::STAT_PERMISSIONS, stat, &statuses,
                                     DefaultOptions()),
                StatusIs(first));
    ASSERT_EQ(statuses.size(), paths.size());
    for (int i = 0; i < count; ++i) {
      EXPECT_THAT(statuses[i], StatusIs(expected(i))) << i;
      tech::file::StatProto after;
      if (statuses[i].ok()) {
        ASSERT_OK(factory->Stat(paths[i], &after, DefaultOptions()));
        EXPECT_EQ(after.permissions(), 0600u);
      }
    }
  }
}

TEST(BulkRunNTest, ReturnsTheLowestFailingSlot) {
  for (const int count : {7, 150}) {
    std::vector<absl::Status> statuses(count);
    const absl::Status result = BulkRunN(&statuses, [](int i) {
      if (i == 2) return absl::NotFoundError("two");
      if (i == 5) return absl::AbortedError("five");
      return absl::OkStatus();
    });
    EXPECT_THAT(result, StatusIs(absl::StatusCode::kNotFound, "two"));
    EXPECT_THAT(statuses[2], StatusIs(absl::StatusCode::kNotFound, "two"));
    EXPECT_THAT(statuses[5], StatusIs(absl::StatusCode::kAborted, "five"));
    EXPECT_OK(statuses[0]);
    EXPECT_OK(statuses.back());
  }
}

}  // namespace
}  // namespace file
