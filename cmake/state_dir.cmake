# Where the shared score table's folder lies for an install prefix: used when the
# table writer is built, which fixes it, and when the system layout is installed.
function(coilrun_table_folder prefix localstatedir out)
  if(IS_ABSOLUTE "${localstatedir}")
    set(statedir "${localstatedir}")
  elseif(prefix STREQUAL "/" OR prefix STREQUAL "/usr")
    set(statedir "/var")
  elseif(prefix MATCHES "^/opt/")
    set(statedir "/var${prefix}")
  else()
    set(statedir "${prefix}/${localstatedir}")
  endif()
  set(${out} "${statedir}/games/coilrun" PARENT_SCOPE)
endfunction()
