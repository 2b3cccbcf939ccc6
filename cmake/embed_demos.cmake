# Writes OUTPUT: a C++ source whose functions return the UTF-8 texts of
# SPECTRA and MODELS (the demo collections) as byte arrays.
function(embed name path out)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR n "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('\\\\x..',){24})" "\\1\n" bytes "${bytes}")
  set(${out} "const char ${name}_bytes[] = {\n${bytes}0};\n\
std::string_view ${name}_utf8() { return {${name}_bytes, ${n}}; }\n" PARENT_SCOPE)
endfunction()
embed(demo_spectra ${SPECTRA} spectra)
embed(demo_models ${MODELS} models)
file(WRITE ${OUTPUT}.tmp "// Generated from the demo collections; do not edit.\n"
  "#include \"app/shell/demo_texts.h\"\n\nnamespace ost {\n\n" "${spectra}" "\n" "${models}"
  "\n}  // namespace ost\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
