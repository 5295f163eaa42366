/*
 * Passes control to quillow::run and exits with status 0 when it returns.
 */
#include <shell/run.h>

int main() { quillow::run(); }
