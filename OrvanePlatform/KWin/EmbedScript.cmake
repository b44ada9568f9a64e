# cmake -DINPUT=<file.js> -DOUTPUT=<file.cpp> -P EmbedScript.cmake
# Writes the definition of kwinBridgeScriptSource() holding INPUT's text.
file(READ "${INPUT}" text)
string(FIND "${text}" ")orvane-script\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's closing delimiter")
endif()
file(WRITE "${OUTPUT}.partial"
  "// Written at build time from ${INPUT}.\n"
  "#include \"OrvanePlatform/KWin/KWinBridgeScript.h\"\n\n"
  "namespace orvane {\n\n"
  "std::string_view kwinBridgeScriptSource() {\n"
  "  return R\"orvane-script(${text})orvane-script\";\n"
  "}\n\n"
  "}  // namespace orvane\n")
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
