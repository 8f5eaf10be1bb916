# Names the build: writes OUTPUT, a C++ source giving the build's VERSION and the SHA-256 of
# the game's sources under SOURCE_DIR (each file's path and SHA-256, one a line, in the order
# of the paths' bytes), so that a recording can say which build made it. The file is replaced
# only when the identity changes. Run by the build:
#   cmake -DSOURCE_DIR=src -DVERSION=1.0 -DOUTPUT=build_identity.cpp -P build_identity.cmake
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} LIST_DIRECTORIES false
     ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.in ${SOURCE_DIR}/*.js ${SOURCE_DIR}/*.html
     ${SOURCE_DIR}/*.cmake ${SOURCE_DIR}/CMakeLists.txt)
list(SORT files)
set(listing "")
foreach(file IN LISTS files)
  file(SHA256 ${SOURCE_DIR}/${file} digest)
  string(APPEND listing "${file} ${digest}\n")
endforeach()
string(SHA256 sources "${listing}")
set(text "// Written by the build (cmake/build_identity.cmake): which build of the game this is.
#include \"assembly/build_identity.h\"

namespace kalo {

platform::BuildIdentity ThisBuild() { return {\"${VERSION}\", \"${sources}\"}; }

} // namespace kalo
")
file(WRITE ${OUTPUT}.new "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
file(REMOVE ${OUTPUT}.new)
