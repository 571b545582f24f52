#pragma once
// The 58-character status text for the remote client and the sender the remote
// layer provides (null until it is in the program).
struct Works;

// Fills out (59 bytes: 58 characters and a NUL); returns 58.
int CreaBufferDiStato(Works& works, char* out);

extern void (*sendWebSockStatusFrame)(Works& works, const char* data, int n);
