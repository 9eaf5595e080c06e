// Named, text-valued statistics of the process. Derived classes give the value; this base keeps
// the process-wide registry by name and by base name (the name without its braced labels).
//
// A variable registers after construction and calls Destroy once before its destruction; Destroy
// waits until no reader renders it. Names are normalised so that braced labels end them:
// "a{x}b" becomes "ab{x}". Names beginning with "hidden" are hidden.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/synchronization/mutex.h"
#include "util/byte_buffer.h"

// Marks documentation as made for an exported variable.
#define EV_DOC(text) "\001" text

class ExportedVariableList {
 public:
  // `documentation` is kept only when made with EV_DOC. `value_mutex`, optional, is held by
  // readers of the value.
  ExportedVariableList(const char* name, size_t name_length, absl::Mutex* value_mutex,
                       const char* documentation);
  virtual ~ExportedVariableList() = default;
  ExportedVariableList(const ExportedVariableList&) = delete;
  ExportedVariableList& operator=(const ExportedVariableList&) = delete;

  // Registers `variable` and returns its id, which is also stored in it.
  static int Register(ExportedVariableList* variable);
  // Unregisters; fatal when it is not registered.
  static void Destroy(ExportedVariableList* variable);

  const std::string& name() const { return name_; }
  const std::string& base_name() const { return base_name_; }
  const char* documentation() const { return documentation_; }
  absl::Mutex* value_mutex() const { return value_mutex_; }
  int id() const { return id_; }
  bool hidden() const { return hidden_; }

  // The registered variables of `name`, in registration order, and of `base_name`.
  static std::vector<ExportedVariableList*> FindByName(const std::string& name);
  static std::vector<ExportedVariableList*> FindByBaseName(const std::string& base_name);
  // Calls `visit` for each registered variable, without the registry lock; Destroy waits for it.
  static void ForEach(absl::FunctionRef<void(ExportedVariableList*)> visit);

 private:
  absl::Mutex* value_mutex_;
  const char* documentation_;
  std::string name_;
  std::string base_name_;
  int id_ = -1;
  bool hidden_;
};

// The text of a string variable: quoted when it holds white space, without double quotes and
// line breaks; a run of them that holds a line break becomes one blank. Null writes "(null)".
void WriteExportedStringValue(const char* value, util::ByteBufferWriter* writer);

// A string exported by name; it must outlive the variable.
class ExportedString : public ExportedVariableList {
 public:
  ExportedString(const char* name, const std::string* value, const char* documentation = "");
  ~ExportedString() override;

  void Write(util::ByteBufferWriter* writer) const;

 private:
  const std::string* value_;
};

// The registry's string hash.
uint64_t ExportedVariableStringHash(const char* data, size_t length);
