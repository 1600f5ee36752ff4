// The Project family of the script API.
#pragma once

// Installs the family's registrar and the deleter of 2D scenes scripts
// own; done by every project, so the machine it opens has them.
void InstallProjectFunctions();
