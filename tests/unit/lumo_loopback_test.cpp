// The Lumo API against the loopback key server.
