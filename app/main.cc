// tarvex: compares one spectrum with every cell of a self-organising map,
// or measures how source spectra moved between two maps.
#include "app/tarvex_main.h"

int main(int argc, char** argv) { return TarvexMain(argc, argv); }
