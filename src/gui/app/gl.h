// GLFW with the OpenGL 3.3 core declarations of this system. Only this
// area's sources include it.
#pragma once

#ifdef __APPLE__
#define GL_SILENCE_DEPRECATION
#define GLFW_INCLUDE_GLCOREARB
#else
#define GLFW_INCLUDE_GLEXT
#endif
#include <GLFW/glfw3.h>
