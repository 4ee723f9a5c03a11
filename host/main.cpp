/*
 * Process entry point: the result of `run_app` becomes the exit status.
 */
#include "app.h"

int main() { return tarvo::run_app(); }
