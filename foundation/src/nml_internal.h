// What the NML parser shares with its lexer.
#pragma once

// Whether c ends a token (FindTokenEnd); '-' does unless allow_dash.
bool EndsToken(char c, bool allow_dash);
