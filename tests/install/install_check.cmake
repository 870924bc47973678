# Installs the build into a fresh prefix and checks what a desktop gets from it: the desktop entry
# and the AppStream metainfo pass their validators, the icons are there, and the installed
# command-line tool finds the installed model and blurs a photo with it.
# cmake -DBUILD=… -DWORK=… -DPHOTO=… -DAPP_ID=… -P install_check.cmake
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)

function(run)
    execute_process(COMMAND ${ARGV} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "failed (${status}): ${ARGV}\n${out}${err}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

set(share ${prefix}/share)
foreach(file
        bin/mistlens bin/mistlens-cli share/mistlens/model/DeepLabV3.onnx
        share/applications/${APP_ID}.desktop share/metainfo/${APP_ID}.metainfo.xml
        share/icons/hicolor/scalable/apps/${APP_ID}.svg
        share/icons/hicolor/48x48/apps/${APP_ID}.png share/icons/hicolor/512x512/apps/${APP_ID}.png)
    if(NOT EXISTS ${prefix}/${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

run(desktop-file-validate ${share}/applications/${APP_ID}.desktop)
run(appstreamcli validate --no-net ${share}/metainfo/${APP_ID}.metainfo.xml)

run(${prefix}/bin/mistlens-cli --version)
if(NOT output MATCHES "model: ${share}/mistlens/model/DeepLabV3.onnx")
    message(FATAL_ERROR "the installed tool does not use the installed model:\n${output}")
endif()
run(${prefix}/bin/mistlens-cli blur ${PHOTO} -o ${WORK}/blurred.jpg)
if(NOT EXISTS ${WORK}/blurred.jpg)
    message(FATAL_ERROR "the installed tool wrote nothing")
endif()
