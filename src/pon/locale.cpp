// placeholder: locale
