#include "platforms/tarpon/corvax_service/corvax_client_util.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "absl/log/log.h"
#include "absl/strings/str_format.h"
#include "platforms/tarpon/common/logged_status.h"
#include "platforms/tarpon/corvax_service/remote_corvax_client_wrapper.h"
#include "util/status_macros.h"

namespace platforms::tarpon {

absl::StatusOr<int> OpenDeviceNode(const char* path) {
  const int fd = open(path, O_RDWR);
  if (fd >= 0) return fd;
  if (errno != EACCES) {
    return LoggedError(absl::StatusCode::kInternal, absl::StrFormat("Unable to open %s. Error: %s.",
                                                                    path, std::strerror(errno)));
  }
  VLOG(1) << "Going to use the Corvax service to retrieve the device fd.";
  VORA_ASSIGN_OR_RETURN(CorvaxClientWrapper * client, RemoteCorvaxClientWrapper::Get());
  VORA_ASSIGN_OR_RETURN(const int service_fd, client->GetCorvaxFd());
  return service_fd;
}

}  // namespace platforms::tarpon
