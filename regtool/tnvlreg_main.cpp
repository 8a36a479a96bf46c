// tnvlreg: the settings tool for practice software (see tnvlreg.h).
#include "regtool/tnvlreg.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    int code = tnvlreg::Run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
    std::cout.flush();
    return code; // negative codes leave the process as 256 + code
}
