# Turns the web assets into C++ byte arrays at build time, so the program reads nothing
# from disk to serve its page, icon and fonts.
add_executable(vq_embed tools/embed.cpp)
set(VQ_EMBEDDED_SOURCES "")
set(VQ_EMBED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded)
file(MAKE_DIRECTORY ${VQ_EMBED_DIR})

function(vq_embed symbol file)
  set(out ${VQ_EMBED_DIR}/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND vq_embed ${file} ${out} ${symbol}
    DEPENDS ${file} vq_embed
    COMMENT "Embedding ${file}"
    VERBATIM)
  set(VQ_EMBEDDED_SOURCES ${VQ_EMBEDDED_SOURCES} ${out} PARENT_SCOPE)
endfunction()
