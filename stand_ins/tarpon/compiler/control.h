// What tests may ask of the compile service's client stand-in.
#pragma once

namespace stand_in::control {

// Makes the next query of the operator filter's version fail with the canonical `code`.
void FailNextFilterVersionQuery(int code);

}  // namespace stand_in::control
