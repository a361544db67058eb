# Boost (headers only here) and nlohmann_json for a cross build: the build machine's copies are
# shown to the target compiler through a folder that holds only them, never /usr/include
# itself, whose C library headers belong to the build machine.
set(VQ_HOST_HEADERS ${CMAKE_CURRENT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${VQ_HOST_HEADERS})
foreach(dir boost nlohmann)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: install libboost-dev and nlohmann-json3-dev")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${VQ_HOST_HEADERS}/${dir} SYMBOLIC)
endforeach()
add_library(vq_host_headers INTERFACE)
target_include_directories(vq_host_headers SYSTEM INTERFACE ${VQ_HOST_HEADERS})
add_library(Boost::headers ALIAS vq_host_headers)
add_library(nlohmann_json::nlohmann_json ALIAS vq_host_headers)
