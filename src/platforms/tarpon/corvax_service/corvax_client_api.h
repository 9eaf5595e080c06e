/* The C interface of the compile service's client library, libcorvax_client.orvane.so, bound at run
 * time by name. Error texts are allocated with malloc and freed by the caller with free. */
#ifndef PLATFORMS_TARPON_CORVAX_SERVICE_CORVAX_CLIENT_API_H_
#define PLATFORMS_TARPON_CORVAX_SERVICE_CORVAX_CLIENT_API_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A descriptor of the accelerator's device node; 0, or an errno value. */
int GetCorvaxFd(int* fd);
/* Compiles the model of `size` bytes behind `model_fd` (-1 to look it up by the options' token)
 * into an executable package behind `*executable_fd`; 0, or a canonical status code with `*error`
 * set. */
int CompileSubgraphFlatbuffer(int model_fd, uint64_t size, const uint8_t* options,
                              uint64_t options_size, int* executable_fd, uint64_t* executable_size,
                              char** error);
/* The version of the operator filter that the service applies; 0, or a canonical status code. */
int GetConverterOpFilterVersion(int* version, char** error);
/* The major version; the minor goes to `*minor`. */
int GetCorvaxClientVersion(int* minor);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PLATFORMS_TARPON_CORVAX_SERVICE_CORVAX_CLIENT_API_H_ */
