# Compresses every built front-end file with Brotli and writes an assembly file that
# embeds them (.incbin) plus the C++ table that names them. Run with cmake -P:
#   -DDIST=<built files> -DOUT=<output folder> -DBROTLI=<brotli program>
file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "no front-end files in ${DIST}: did the front-end build run?")
endif()
file(REMOVE_RECURSE "${OUT}/blobs")
file(MAKE_DIRECTORY "${OUT}/blobs")
set(asm "    .section .rodata\n")
set(decls "")
set(rows "")
set(i 0)
foreach(f IN LISTS files)
  set(blob "${OUT}/blobs/${i}.br")
  execute_process(COMMAND "${BROTLI}" -q 11 -f -o "${blob}" "${DIST}/${f}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${f}")
  endif()
  file(SIZE "${blob}" packed)
  file(SIZE "${DIST}/${f}" raw)
  string(APPEND asm "    .global zv_asset_${i}\n    .balign 16\nzv_asset_${i}:\n    .incbin \"${blob}\"\n")
  string(APPEND decls "extern const unsigned char zv_asset_${i}[];\n")
  string(APPEND rows "    {\"/${f}\", zv_asset_${i}, ${packed}u, ${raw}u},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND asm "    .section .note.GNU-stack,\"\",@progbits\n")
file(WRITE "${OUT}/embedded_assets.S" "${asm}")
file(WRITE "${OUT}/embedded_assets_table.cpp"
"// Generated from the built front end; do not edit.
#include \"app/assets.h\"

extern \"C\" {
${decls}
extern const zv::app::EmbeddedAsset zv_embedded_assets[] = {
${rows}};
extern const std::size_t zv_embedded_asset_count = ${i};
}
")
