(deffunction before () 1)
(get-deffunction-list)
