// placeholder: mbstring
