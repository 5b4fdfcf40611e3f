// placeholder: convert
