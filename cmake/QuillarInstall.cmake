# Installation under any umask: every folder an installation creates is 0755, every file 0644 and every
# program 0755, so that users other than the one who installed can run what root installed.
#
# CMake hands CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS to mkdir(), which the umask still masks, so the
# folders that install(TARGETS) and install(FILES) create implicitly would follow the umask. Instead,
# quillar_install_folder() makes each missing folder of a destination itself, one level at a time from
# the top of the file system (or of a relative DESTDIR) down, and sets its mode; the install rule
# that follows finds its folder made. Folders that already exist (the system's own) are left as they are.

set(QUILLAR_INSTALL_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(QUILLAR_INSTALL_FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(QUILLAR_INSTALL_PROGRAM_PERMISSIONS ${QUILLAR_INSTALL_DIRECTORY_PERMISSIONS})
# Still the mode of any folder CMake makes itself; the umask may take bits off it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${QUILLAR_INSTALL_DIRECTORY_PERMISSIONS})

# Runs first in the installation: the function the install rules below call. Paths below the prefix
# are joined to "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" as CMake joins its own destinations, so a
# --prefix given at install time counts.
install(CODE "set(QUILLAR_INSTALL_DIRECTORY_PERMISSIONS ${QUILLAR_INSTALL_DIRECTORY_PERMISSIONS})")
install(CODE [[
function(quillar_make_install_folder below_prefix)
    set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${below_prefix}")
    cmake_path(NORMAL_PATH target)
    # A relative DESTDIR counts from the current folder, as it does for CMake's own rules.
    if(IS_ABSOLUTE "${target}")
        set(path "")
    else()
        set(path ".")
    endif()
    string(REGEX MATCHALL "[^/]+" parts "${target}")
    foreach(part IN LISTS parts)
        string(APPEND path "/${part}")
        if(IS_SYMLINK "${path}" OR EXISTS "${path}")
            continue()
        endif()
        file(MAKE_DIRECTORY "${path}")
        file(CHMOD "${path}" DIRECTORY_PERMISSIONS ${QUILLAR_INSTALL_DIRECTORY_PERMISSIONS})
    endforeach()
endfunction()
]])

# quillar_install_folder(<folder below the prefix>...): makes the folders (and their missing parents)
# with mode 0755 when the installation reaches this point. Call it before the install rule that puts
# something there.
function(quillar_install_folder)
    foreach(folder IN LISTS ARGN)
        install(CODE "quillar_make_install_folder(\"${folder}\")")
    endforeach()
endfunction()
