# strip leaves the compiler's .comment and the old-style .note section behind; installed
# programs need neither (--strip and the package strip through this).
if(CMAKE_STRIP AND NOT CMAKE_STRIP MATCHES "strip-programs$")
  set(strip_wrapper ${PROJECT_BINARY_DIR}/strip-programs)
  file(CONFIGURE OUTPUT ${strip_wrapper} CONTENT
       "#!/bin/sh\nexec '${CMAKE_STRIP}' --remove-section=.comment --remove-section=.note \"$@\"\n")
  file(CHMOD ${strip_wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_STRIP ${strip_wrapper})
endif()
