// placeholder: catalog
