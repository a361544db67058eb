# The QR code library (Nayuki's qrcodegen, C++). On Linux, Debian's libqrcodegencpp-dev; for
# the Windows build, the same release's own source, fetched by scripts/fetch-qrcodegen.sh and
# compiled here (VQ_QRCODEGEN_SOURCE names the folder that holds qrcodegen.cpp).
set(VQ_QRCODEGEN_SOURCE "" CACHE PATH "folder with qrcodegen.cpp and qrcodegen.hpp, for a build without the Debian package")
if(VQ_QRCODEGEN_SOURCE)
  add_library(vq_qrcodegen STATIC ${VQ_QRCODEGEN_SOURCE}/qrcodegen.cpp)
  get_filename_component(vq_qr_include ${VQ_QRCODEGEN_SOURCE} DIRECTORY)
  target_include_directories(vq_qrcodegen SYSTEM PUBLIC ${vq_qr_include})
else()
  # Linked statically, so the program needs no extra library at run time.
  find_path(VQ_QRCODEGEN_INCLUDE qrcodegen/qrcodegen.hpp)
  find_library(VQ_QRCODEGEN_LIBRARY NAMES libqrcodegencpp.a qrcodegencpp)
  if(NOT VQ_QRCODEGEN_INCLUDE OR NOT VQ_QRCODEGEN_LIBRARY)
    message(FATAL_ERROR "qrcodegen is missing: install libqrcodegencpp-dev (scripts/setup.sh does)")
  endif()
  add_library(vq_qrcodegen INTERFACE)
  target_include_directories(vq_qrcodegen SYSTEM INTERFACE ${VQ_QRCODEGEN_INCLUDE})
  target_link_libraries(vq_qrcodegen INTERFACE ${VQ_QRCODEGEN_LIBRARY})
endif()
