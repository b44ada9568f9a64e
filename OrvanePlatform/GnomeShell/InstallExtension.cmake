# Installs Orvane's GNOME Shell extension for one Orvane binary:
#   cmake -DSOURCE=<extension folder> -DBINARY=<orvane> -DEXTENSIONS=<extensions folder> [-DDESTDIR=...] -P InstallExtension.cmake
# The copy's metadata names BINARY, the one program the extension answers.
set(uuid "orvane@orvane.app")
set(target "${DESTDIR}${EXTENSIONS}/${uuid}")
file(READ "${SOURCE}/metadata.json" metadata)
string(JSON metadata SET "${metadata}" "orvane-binary" "\"${BINARY}\"")
file(MAKE_DIRECTORY "${target}")
file(WRITE "${target}/metadata.json" "${metadata}\n")
file(GLOB files "${SOURCE}/*.js" "${SOURCE}/*.css")
file(COPY ${files} DESTINATION "${target}")
message(STATUS "Installing: ${target} (answers ${BINARY}; the Shell sees it after the next log-in)")
