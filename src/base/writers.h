// The destinations of stack traces and memory maps.
#pragma once

// Receives the text piece by piece, with the argument that was passed along with it.
using DebugWriter = void(const char* text, void* argument);

// Ignores its argument, and may be called from a signal handler.
void WriteToStderrPreservingErrno(const char* text, void* unused);
void WriteToStreamWriter(const char* text, void* std_ostream);
void WriteToFileWriter(const char* text, void* c_file);
void AppendToStringWriter(const char* text, void* std_string);
