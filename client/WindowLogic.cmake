# The decisions of the windows, free of any toolkit: each name is a header, its source and its test
# beside the window it serves. They build into trnvl_client_logic, which links no Qt, and
# cmake/check_layers.cmake refuses a Qt include in them, or a header of client/ not named here.
set(TRNVL_WINDOW_LOGIC AbrInhaltLabor AbrInhaltListe AnlageRecord SaneScanner ScanProcess SendDialogLogic)
