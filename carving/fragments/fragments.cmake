# The fragment search (carving/fragments/), part of the carving library.
# libjpeg is optional: without it JPEG finds are not reassembled.
target_sources(zr_carving PRIVATE
  ${CMAKE_SOURCE_DIR}/carving/fragments/file_view.cpp
  ${CMAKE_SOURCE_DIR}/carving/fragments/gap_search.cpp
  ${CMAKE_SOURCE_DIR}/carving/fragments/jpeg_validator.cpp
  ${CMAKE_SOURCE_DIR}/carving/fragments/png_validator.cpp
  ${CMAKE_SOURCE_DIR}/carving/fragments/zip_validator.cpp
)
pkg_check_modules(LIBJPEG IMPORTED_TARGET libjpeg)
if(LIBJPEG_FOUND)
  target_link_libraries(zr_carving PRIVATE PkgConfig::LIBJPEG)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/carving/fragments/jpeg_validator.cpp
                              TARGET_DIRECTORY zr_carving PROPERTIES COMPILE_DEFINITIONS ZR_HAVE_LIBJPEG=1)
else()
  message(STATUS "libjpeg not found: fragmented JPEG files are not reassembled")
endif()
