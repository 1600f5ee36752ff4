// ovframework: the stand-alone player.
#include "player/player.h"

int main(int argc, char** argv) { return PlayerMain(argc, argv); }
