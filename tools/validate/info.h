// The info command: what a plug-in library offers a host, clap-info style.
#pragma once

#include <string>

namespace kelvo::validate {

// Prints the library's factories, descriptors, extensions and their answers; returns the exit code.
int print_info(const std::string& path);

}  // namespace kelvo::validate
