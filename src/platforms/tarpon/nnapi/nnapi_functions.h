// Late binding of Android's Neural Networks API. Each function is looked up in
// libneuralnetworks.so on its first use and kept for the life of the process, so that this library
// loads where NNAPI is missing. Any thread.
#pragma once

#include "absl/status/status.h"
#include "tensorflow/lite/nnapi/NeuralNetworksTypes.h"

namespace platforms::tarpon::nnapi {

// Vendor operation and operand types, which the platform keeps for precompiled executables.
inline constexpr int32_t kOemOperation = 10000;
inline constexpr int32_t kTensorOemByte = 10001;

// Every NNAPI function that this library calls.
#define VORA_NNAPI_FUNCTIONS(X)                     \
  X(ANeuralNetworks_getDeviceCount)                 \
  X(ANeuralNetworks_getDevice)                      \
  X(ANeuralNetworksDevice_getName)                  \
  X(ANeuralNetworksDevice_getExtensionSupport)      \
  X(ANeuralNetworksModel_create)                    \
  X(ANeuralNetworksModel_free)                      \
  X(ANeuralNetworksModel_addOperand)                \
  X(ANeuralNetworksModel_setOperandValue)           \
  X(ANeuralNetworksModel_setOperandValueFromMemory) \
  X(ANeuralNetworksModel_addOperation)              \
  X(ANeuralNetworksModel_identifyInputsAndOutputs)  \
  X(ANeuralNetworksModel_finish)                    \
  X(ANeuralNetworksCompilation_create)              \
  X(ANeuralNetworksCompilation_createForDevices)    \
  X(ANeuralNetworksCompilation_setPreference)       \
  X(ANeuralNetworksCompilation_finish)              \
  X(ANeuralNetworksCompilation_free)                \
  X(ANeuralNetworksMemory_createFromFd)             \
  X(ANeuralNetworksMemory_free)                     \
  X(ANeuralNetworksExecution_create)                \
  X(ANeuralNetworksExecution_setInputFromMemory)    \
  X(ANeuralNetworksExecution_setOutputFromMemory)   \
  X(ANeuralNetworksExecution_compute)               \
  X(ANeuralNetworksExecution_startCompute)          \
  X(ANeuralNetworksEvent_wait)                      \
  X(ANeuralNetworksEvent_free)                      \
  X(ANeuralNetworksExecution_free)

// The address of `name` in libneuralnetworks.so, or null. The library is opened once per process;
// when it or the function is missing, a line saying so goes to standard error.
void* LoadNnapiFunction(const char* name);

// One accessor per function, which returns its cached address or null.
namespace functions {
#define VORA_NNAPI_DECLARE(name) name##_fn name();
VORA_NNAPI_FUNCTIONS(VORA_NNAPI_DECLARE)
#undef VORA_NNAPI_DECLARE
}  // namespace functions

// The status of an NNAPI result code: OK for ANEURALNETWORKS_NO_ERROR.
absl::Status NnapiResultToStatus(int code);

// UNAVAILABLE, for a call of a function that NNAPI lacks: nothing was computed.
absl::Status MissingFunctionError(const char* name);

}  // namespace platforms::tarpon::nnapi

// Calls an NNAPI function and gives its result as a status; a missing function fails.
#define VORA_NNAPI_CALL(name, ...)                               \
  (::platforms::tarpon::nnapi::functions::name() == nullptr      \
       ? ::platforms::tarpon::nnapi::MissingFunctionError(#name) \
       : ::platforms::tarpon::nnapi::NnapiResultToStatus(        \
             ::platforms::tarpon::nnapi::functions::name()(__VA_ARGS__)))

// Calls a release function when NNAPI has it; without it there is nothing to release.
#define VORA_NNAPI_FREE(name, handle)                                        \
  do {                                                                       \
    if (auto* free_function = ::platforms::tarpon::nnapi::functions::name()) \
      free_function(handle);                                                 \
  } while (false)
