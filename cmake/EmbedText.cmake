# Writes INPUT as a raw string literal named NAME in NAMESPACE. The delimiter is chosen so the text
# cannot end the literal early.
file(READ ${INPUT} text)
set(delim "ovjs")
string(FIND "${text}" ")${delim}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#pragma once\n#include <string_view>\nnamespace ${NAMESPACE} {\ninline constexpr std::string_view ${NAME} = R\"${delim}(${text})${delim}\";\n}\n")
