namespace qx {}
