#pragma once

#include <string>

namespace stand_in::control {

// Gives a system property a value while it lives. A person sets properties for a whole run with
//   STAND_IN_PROPERTIES="camera.debug.saliency.use_dsp=1,ro.hardware=bench"
class ScopedProperty {
 public:
  ScopedProperty(std::string name, std::string value);
  ~ScopedProperty();
  ScopedProperty(const ScopedProperty&) = delete;
  ScopedProperty& operator=(const ScopedProperty&) = delete;

 private:
  std::string name_;
  std::string previous_;
};

}  // namespace stand_in::control
