# The page's static assets, made at build time by tools/web_assets.py with Debian's Python and
# its fontTools and brotli modules: the fonts cut to the page's letters as WOFF2, every URL
# between the page's files carrying the content hash of what it names, and the gzip and Brotli
# forms of each text. The step runs on the build machine, also for the Windows cross build.
find_program(VQ_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VQ_PYTHON)
  find_program(VQ_PYTHON python3)
endif()
if(NOT VQ_PYTHON)
  message(FATAL_ERROR "The page's fonts and compressed files are made with python3, which was not found: "
                      "run ./scripts/setup.sh (apt-get install python3 python3-fonttools python3-brotli)")
endif()
execute_process(COMMAND ${VQ_PYTHON} -c "import fontTools.subset, brotli" RESULT_VARIABLE vq_python_ok
                OUTPUT_QUIET ERROR_VARIABLE vq_python_error)
if(NOT vq_python_ok EQUAL 0)
  message(FATAL_ERROR "The page's fonts and compressed files are made with Python's fontTools and brotli, "
                      "which ${VQ_PYTHON} cannot import (${vq_python_error}): run ./scripts/setup.sh "
                      "(apt-get install python3-fonttools python3-brotli)")
endif()

set(VQ_WEB_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated/web)
file(GLOB vq_web_inputs LIST_DIRECTORIES false CONFIGURE_DEPENDS ${VQ_WEB}/page/* ${VQ_WEB}/fonts/*)
set(vq_static_cpp ${VQ_EMBED_DIR}/static_assets.cpp)
add_custom_command(
  OUTPUT ${vq_static_cpp}
  COMMAND ${VQ_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tools/web_assets.py ${VQ_WEB} ${vq_static_cpp} ${VQ_WEB_GENERATED}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/web_assets.py ${vq_web_inputs} ${VQ_WEB}/icon.svg ${VQ_WEB}/hash-worker.js
          ${VQ_WEB}/vendor/hash-wasm-sha256.umd.min.js
  COMMENT "Making the page's assets: fonts cut to its letters, versioned URLs, gzip and Brotli forms"
  VERBATIM)
list(APPEND VQ_EMBEDDED_SOURCES ${vq_static_cpp})
