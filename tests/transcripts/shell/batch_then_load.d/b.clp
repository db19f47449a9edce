(deffunction after () 2)
