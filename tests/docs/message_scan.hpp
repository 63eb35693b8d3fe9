// Finds, in the C++ sources, every message the service can send through
// WriteError, so that the API reference can be checked against the code
// instead of against a copy of the messages kept in a test.
//
// The scan follows a message back from the WriteError call to where its
// words are written: string literals; named constants; parameters, through
// every call site of their function; members of a struct, through its brace
// initialisers; helper functions that build the text; and Error constants
// passed as X.message(). What is computed at run time (a number from
// std::to_string, a value the scan cannot trace) becomes a hole that matches
// any text. A message made of holes alone could not be checked and is
// reported as unresolved.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace markforge::docs {

struct SourceFile {
  std::string name;  // for messages, e.g. "src/http/handlers.cpp"
  std::string text;
};

// One part of a message: fixed words, or a hole for a run-time value.
struct Piece {
  bool hole = false;
  std::string text;  // empty for a hole
  bool operator==(const Piece&) const = default;
};

struct Message {
  std::vector<Piece> pieces;
  std::string where;  // "file:line" of the WriteError call

  // The message with each hole written as "%v", e.g. "text must be at most %v bytes".
  std::string display() const;
};

struct ScanResult {
  std::vector<Message> messages;    // one per distinct message
  std::vector<std::string> unresolved;  // "file:line: expression" of WriteError calls that could not be traced
};

// Scans the WriteError calls of `callers` and resolves their messages
// through `callers` and `context` together (definitions may live in either).
ScanResult scanMessages(const std::vector<SourceFile>& callers, const std::vector<SourceFile>& context);

// Whether `doc` holds the message in double quotes, each hole standing for
// one or more characters other than a double quote or a line break.
bool documented(const Message& m, std::string_view doc);

}  // namespace markforge::docs
