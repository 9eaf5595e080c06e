// The kernel of the accelerator's custom operator "corvax-custom-op" that runs the operator's
// precompiled executable through NNAPI, with inputs and outputs in shared memory that NNAPI reads
// and writes in place. With the accelerator's external context installed (corvax_context.h), NNAPI
// takes the executable from the mapped model file instead of a copy.
#pragma once

#include "tensorflow/lite/core/c/common.h"

namespace platforms::tarpon::nnapi {

// A static registration with init, free, prepare and invoke; the resolver names and versions it.
TfLiteRegistration* RegisterNnapiCustomOp();

}  // namespace platforms::tarpon::nnapi
