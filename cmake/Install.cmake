# `cmake --install build --prefix PREFIX`: the programs in PREFIX/bin, the segmentation model
# where they look for it, and, with the desktop program, its desktop entry, AppStream metainfo
# and icons for the desktop's menus.
install(TARGETS mistlens-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
get_filename_component(_model_folder ${MISTLENS_INSTALLED_MODEL} DIRECTORY)
# The object detector lies beside the segmentation model, in the source tree and installed.
get_filename_component(_model_source_folder ${MISTLENS_MODEL_PATH} DIRECTORY)
install(FILES ${MISTLENS_MODEL_PATH} ${_model_source_folder}/NanoDet.onnx DESTINATION ${_model_folder})

if(MISTLENS_BUILD_GUI)
    install(TARGETS mistlens RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    set(_desktop ${PROJECT_SOURCE_DIR}/resources/desktop)
    install(FILES ${_desktop}/${MISTLENS_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${_desktop}/${MISTLENS_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    set(_icons ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/images/MyAppIcon.svg
        DESTINATION ${_icons}/scalable/apps RENAME ${MISTLENS_APP_ID}.svg)

    # The PNG sizes, drawn from the SVG at build time.
    add_executable(mistlens-render-icon tools/RenderIcon.cpp)
    target_link_libraries(mistlens-render-icon PRIVATE Qt6::Gui Qt6::Svg project_warnings)
    set(_pngs)
    foreach(size 48 64 128 256 512)
        set(_png ${CMAKE_BINARY_DIR}/icons/${size}/${MISTLENS_APP_ID}.png)
        add_custom_command(OUTPUT ${_png}
            COMMAND mistlens-render-icon ${PROJECT_SOURCE_DIR}/resources/images/MyAppIcon.svg ${size} ${_png}
            DEPENDS mistlens-render-icon ${PROJECT_SOURCE_DIR}/resources/images/MyAppIcon.svg
            COMMENT "Drawing the ${size}x${size} icon")
        install(FILES ${_png} DESTINATION ${_icons}/${size}x${size}/apps)
        list(APPEND _pngs ${_png})
    endforeach()
    add_custom_target(mistlens-icons ALL DEPENDS ${_pngs})
endif()
