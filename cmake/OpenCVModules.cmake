# Debian packages the OpenCV modules separately, and only the all-in-one development package
# carries OpenCV's CMake configuration. We install just the modules we use, so find them here.
find_path(OpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(_module IN ITEMS core imgproc imgcodecs dnn)
    find_library(OpenCV_${_module}_LIBRARY opencv_${_module} REQUIRED)
    add_library(opencv_${_module} UNKNOWN IMPORTED)
    set_target_properties(opencv_${_module} PROPERTIES
        IMPORTED_LOCATION "${OpenCV_${_module}_LIBRARY}"
        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIR}"
        INTERFACE_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIR}")
endforeach()
