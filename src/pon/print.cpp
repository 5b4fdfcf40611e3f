// placeholder: print
