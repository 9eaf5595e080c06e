// Early returns from functions that return absl::Status or absl::StatusOr. The prefix keeps them
// apart from the GPU delegate's RETURN_IF_ERROR.
#pragma once

#include <utility>

#include "absl/status/statusor.h"
#include "util/status.h"
#include "util/status_builder.h"

// Returns a failing status through a util::StatusBuilder, whose operations may follow:
//   VORA_RETURN_IF_ERROR(Open(path)).LogError() << "while loading " << name;
#define VORA_RETURN_IF_ERROR(expression)                                \
  for (::absl::Status vora_status_ = (expression); !vora_status_.ok();) \
  return ::util::StatusBuilder(std::move(vora_status_))

// Assigns the value of an absl::StatusOr to `target`, which may be a declaration, or returns its
// failure. Expands to several statements.
#define VORA_ASSIGN_OR_RETURN(target, ...)                                               \
  VORA_ASSIGN_OR_RETURN_WITH_(VORA_RETURN_IF_ERROR, VORA_UNIQUE_NAME_(__LINE__), target, \
                              __VA_ARGS__)

// The same two, which also log the failure at ERROR with the stack.
#define VORA_LOG_AND_RETURN_IF_ERROR(expression) \
  VORA_RETURN_IF_ERROR(expression).LogError().EmitStackTrace()
#define VORA_ASSIGN_OR_LOG_AND_RETURN(target, ...)                                               \
  VORA_ASSIGN_OR_RETURN_WITH_(VORA_LOG_AND_RETURN_IF_ERROR, VORA_UNIQUE_NAME_(__LINE__), target, \
                              __VA_ARGS__)

// NOLINTBEGIN(bugprone-macro-parentheses): `target` may be a declaration.
#define VORA_ASSIGN_OR_RETURN_WITH_(return_if_error, result, target, ...) \
  auto result = (__VA_ARGS__);                                            \
  return_if_error(result.status());                                       \
  target = *std::move(result)
// NOLINTEND(bugprone-macro-parentheses)

#define VORA_UNIQUE_NAME_(line) VORA_CONCATENATE_(vora_result_, line)
#define VORA_CONCATENATE_(a, b) a##b
