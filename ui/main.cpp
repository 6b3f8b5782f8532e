#include "ui/Application.h"

int main(int argc, char** argv) {
    return quillmere::Application::run(argc, argv);
}
