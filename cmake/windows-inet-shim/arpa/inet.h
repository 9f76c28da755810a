// inet_pton for the one file that still reads IP address text with it, until
// its own parser replaces it; Winsock declares it elsewhere.
#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>
