#pragma once
// Memory banks: a bank is a band table, its transceiver interface and three tune
// memories. These are the bank-level operations the keys, the menus and the remote
// commands call.
struct Works;

// Interface, the three tune memories and the matching transceiver link for a bank.
void LoadAllBankTable(Works& works, int bank);
void ChangeBanco(Works& works);              // next bank, wraps at bankCount
void ChangeInterfaceBanco(Works& works);     // 0 -> 1 -> 2 -> 3 -> 0, saved into the bank
void SaveToBank(Works& works, int bank, int antenna);
void SaveToBankDebug(Works& works, int bank);
// selector 0..2: tune memory of antenna 1..3; 3: band table. Bank 0..19.
bool DeleteFileConf(Works& works, int bank, int selector);

// Menu operations.
void CopyBank(Works& works, int from, int to);   // then reloads the current bank
void ResetBank(Works& works, int which);         // which == bankCount means all banks
void FactoryResetBanks(Works& works);            // files of banks 0..19
int StepBankCount(int count, int direction);     // 2..20 with wrap; direction 0 up, 1 down
