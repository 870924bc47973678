# Installs the build into a fresh prefix and checks what a desktop gets from it: the desktop entry
# and the AppStream metainfo pass their validators, the icons are there, and the installed
# command-line tool finds the installed segmentation model and object detector and blurs a photo
# with them.
# cmake -DBUILD=… -DWORK=… -DPHOTO=… -DAPP_ID=… -P install_check.cmake
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)

function(run)
    execute_process(COMMAND ${ARGV} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "failed (${status}): ${ARGV}\n${out}${err}")
    endif()
    set(output "${out}" PARENT_SCOPE)
    set(errors "${err}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

set(share ${prefix}/share)
foreach(file
        bin/mistlens bin/mistlens-cli share/mistlens/model/DeepLabV3.onnx
        share/mistlens/model/NanoDet.onnx
        share/applications/${APP_ID}.desktop share/metainfo/${APP_ID}.metainfo.xml
        share/icons/hicolor/scalable/apps/${APP_ID}.svg
        share/icons/hicolor/48x48/apps/${APP_ID}.png share/icons/hicolor/512x512/apps/${APP_ID}.png)
    if(NOT EXISTS ${prefix}/${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

run(desktop-file-validate ${share}/applications/${APP_ID}.desktop)
run(appstreamcli validate --no-net ${share}/metainfo/${APP_ID}.metainfo.xml)

set(models ${share}/mistlens/model)
run(${prefix}/bin/mistlens-cli --version)
if(NOT output MATCHES "model: ${models}/DeepLabV3.onnx\n")
    message(FATAL_ERROR "the installed tool does not use the installed model:\n${output}")
endif()
if(NOT output MATCHES "detector: ${models}/NanoDet.onnx\n")
    message(FATAL_ERROR "the installed tool does not use the installed detector:\n${output}")
endif()

# Picking a subject loads the detector; the tool says so when it cannot.
set(pick --subject 320,240)
run(${prefix}/bin/mistlens-cli blur ${PHOTO} -o ${WORK}/blurred.jpg ${pick})
if(NOT EXISTS ${WORK}/blurred.jpg)
    message(FATAL_ERROR "the installed tool wrote nothing")
endif()
if(errors MATCHES "no object detector")
    message(FATAL_ERROR "the installed tool did not load the installed detector:\n${errors}")
endif()
# Without the installed detector it has none: it looked for that file and no other.
file(REMOVE ${models}/NanoDet.onnx)
run(${prefix}/bin/mistlens-cli blur ${PHOTO} -o ${WORK}/undetected.jpg ${pick})
if(NOT errors MATCHES "no object detector")
    message(FATAL_ERROR "the installed tool found a detector that is not installed:\n${errors}")
endif()
