/*
 * Implements trace sections as a per-thread stack of paths and hands each newly opened path to the
 * live TraceCapture objects.
 */
#include <android/trace.h>

#include "stand_ins/android/recordings.h"
#include "stand_ins/android/trace_capture.h"

namespace {

using TraceRecordings = stand_in::Recordings<std::string>;

thread_local std::vector<std::string> open_sections;

}  // namespace

void ATrace_beginSection(const char* name) {
  // Each entry holds its whole path: with "a" open, "b" is stored as "a > b", and after its end
  // "c" becomes "a > c".
  open_sections.push_back(open_sections.empty() ? name : open_sections.back() + " > " + name);
  TraceRecordings::Get().Append(open_sections.back());
}

void ATrace_endSection() {
  // An end without a matching begin is ignored, as popping an empty vector is undefined.
  if (!open_sections.empty()) open_sections.pop_back();
}

namespace stand_in::control {

TraceCapture::TraceCapture() { TraceRecordings::Get().Start(&sections_); }

TraceCapture::~TraceCapture() { TraceRecordings::Get().Stop(&sections_); }

std::vector<std::string> TraceCapture::Sections() const {
  return TraceRecordings::Get().Read(sections_);
}

int TraceCapture::Depth() { return open_sections.size(); }

}  // namespace stand_in::control
