/*
 * Creates and maps shared memory through whichever platform function can be found at run time.
 * Create() obtains that function from a cached lookup, makes the region, maps it and hands
 * descriptor and mapping to a SharedMemory, whose destructor releases both. The lookup tries
 * symbols already loaded in the process before it opens libraries itself.
 */
#include "platforms/tarpon/shared_memory/shared_memory.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/log/log.h"
#include "absl/strings/str_cat.h"
#include "platforms/tarpon/common/logged_status.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace platforms::tarpon {
namespace {

constexpr char kCreate[] = "ASharedMemory_create";
constexpr char kCreateRegion[] = "ashmem_create_region";

SharedMemory::CreateRegionFunction Find(void* library, const char* name) {
  return reinterpret_cast<SharedMemory::CreateRegionFunction>(dlsym(library, name));
}

// The static is initialised once, even with concurrent first callers. A failed lookup is kept as
// well, so each later Create() fails with the same status without searching again.
const absl::StatusOr<SharedMemory::CreateRegionFunction>& CreateFunction() {
  static const auto* const function =
      new absl::StatusOr<SharedMemory::CreateRegionFunction>(SharedMemory::LocateCreateFunction());
  return *function;
}

}  // namespace

// ASharedMemory_create is preferred to ashmem_create_region at both stages. The first library that
// opens settles the outcome: if libandroid.so opens but lacks its symbol, libcutils.so is not
// tried.
absl::StatusOr<SharedMemory::CreateRegionFunction> SharedMemory::LocateCreateFunction() {
  if (CreateRegionFunction create = Find(RTLD_DEFAULT, kCreate)) {
    VLOG(1) << "Locate ASharedMemory_create from default linked objects.";
    return create;
  }
  if (CreateRegionFunction create = Find(RTLD_DEFAULT, kCreateRegion)) {
    VLOG(1) << "Locate ashmem_create_region from default linked objects.";
    return create;
  }
  LOG(WARNING) << "Unable to find ashmem symbols from the default shared objects. Going to dlopen "
                  "extra libraries.";
  // The libraries stay open: the function found in one is used until the process exits.
  if (void* android = dlopen("libandroid.so", RTLD_LAZY)) {
    if (CreateRegionFunction create = Find(android, kCreate)) return create;
    return LoggedError(absl::StatusCode::kInternal, "Could not find symbol ASharedMemory_create");
  }
  if (void* cutils = dlopen("libcutils.so", RTLD_LAZY)) {
    if (CreateRegionFunction create = Find(cutils, kCreateRegion)) return create;
    return LoggedError(absl::StatusCode::kInternal, "Could not find symbol ashmem_create_region");
  }
  return LoggedError(absl::StatusCode::kInternal, "Could not dlopen ashmem related libraries");
}

absl::StatusOr<std::unique_ptr<SharedMemory>> SharedMemory::Create(const std::string& name,
                                                                   size_t size) {
  // Refused before the lookup, so the answer for size 0 does not depend on the platform; mmap
  // could not map an empty range either.
  if (size == 0)
    return LoggedError(absl::StatusCode::kInvalidArgument, "Cannot create memory with 0 size");
  VORA_ASSIGN_OR_RETURN(const CreateRegionFunction create, CreateFunction());

  const int fd = create(name.c_str(), size);
  if (fd < 0)
    return util::InternalError(
        absl::StrCat("Failed to create Android shared memory: ", strerror(errno)));
  void* const address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    // Saved first, because close may overwrite errno before the message is built.
    const int error = errno;
    close(fd);
    return LoggedError(absl::StatusCode::kInternal,
                       absl::StrCat("Failed to mmap: ", strerror(error)));
  }
  // The descriptor stays open beside the mapping, since the owner may duplicate it or pass it to
  // another process.
  return std::make_unique<SharedMemory>(fd, address, name, size);
}

SharedMemory::~SharedMemory() {
  // The two releases are independent: a failed unmap is logged and the descriptor is still closed.
  if (munmap(address, size) != 0)
    LOG(ERROR) << "Failed to unmap shared memory: " << strerror(errno);
  if (close(fd) != 0) LOG(ERROR) << "Failed to close shared memory: " << strerror(errno);
}

}  // namespace platforms::tarpon
