# The fuzz targets' bodies as plain functions in one library, so that a gcc build's test
# suite can run them too (tests/fuzz). Included by tests/CMakeLists.txt and by
# fuzz/CMakeLists.txt; whichever comes first defines the library.
if(NOT TARGET ld_fuzztargets)
  file(GLOB fuzz_target_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/targets/*.cpp)
  add_library(ld_fuzztargets STATIC ${fuzz_target_sources})
  letterdrop_include_view(ld_fuzztargets fuzz)
  target_link_libraries(ld_fuzztargets PUBLIC ld_screens ld_send ld_boardbuilder ld_areacheck)
endif()
