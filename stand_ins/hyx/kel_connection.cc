#include "stand_ins/hyx/kel_connection.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace hyx_stand_in {

std::shared_ptr<const KelConnection> KelConnection::Open(int accelerator_fd) {
  // The connection keeps its own descriptor, and keeps the runtime loaded while it lives.
  void* library = dlopen("libcorvax_util.so", RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return nullptr;
  auto execute = reinterpret_cast<Executor>(dlsym(library, "CorvaxStandIn_ExecuteCommand"));
  const int fd = execute == nullptr ? -1 : fcntl(accelerator_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    dlclose(library);
    return nullptr;
  }
  return std::shared_ptr<const KelConnection>(new KelConnection(fd, library, execute));
}

KelConnection::~KelConnection() {
  close(fd_);
  dlclose(library_);
}

int KelConnection::Execute(uint64_t address, uint32_t size) const {
  return execute_(fd_, address, size);
}

}  // namespace hyx_stand_in
