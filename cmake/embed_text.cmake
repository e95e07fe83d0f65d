# Compiles a text file in as a string: cmake -DINPUT=<file> -DOUTPUT=<source> -DNAME=<name> -P this.
# Writes a C++ source that defines `extern const char brindlex::<NAME>[]` holding the file's
# text as it is, in a raw string literal.
cmake_minimum_required(VERSION 3.25)
foreach(_argument INPUT OUTPUT NAME)
  if(NOT ${_argument})
    message(FATAL_ERROR "${_argument} is not set")
  endif()
endforeach()
file(READ "${INPUT}" _text)
set(_delimiter "brindlex_text")
string(FIND "${_text}" ")${_delimiter}\"" _at)
if(NOT _at EQUAL -1)
  message(FATAL_ERROR "${INPUT} must not contain )${_delimiter}\"")
endif()
file(WRITE "${OUTPUT}" "// Written by cmake/embed_text.cmake from ${INPUT}.
namespace brindlex {
extern const char ${NAME}[];
const char ${NAME}[] = R\"${_delimiter}(")
file(APPEND "${OUTPUT}" "${_text}")
file(APPEND "${OUTPUT}" ")${_delimiter}\";
}  // namespace brindlex
")
