; Stock and orders for the example host: reorder what is out of stock and
; price every order with the host's own "price" function.
(deffacts stock
  (item widget 3)
  (item gadget 0))

(defrule reorder
  (item ?name 0)
  =>
  (printout t "reorder " ?name crlf))

(defrule priced-order
  (order ?name ?quantity)
  (item ?name ?)
  =>
  (printout t "order " ?name " x" ?quantity " costs " (price ?name ?quantity) crlf))
